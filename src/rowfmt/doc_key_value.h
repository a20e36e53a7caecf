// One child of a document: a named map member or an array element, with its
// value and its create, update and delete times. Its binary entry codec is
// here too.
#pragma once

#include <cstdint>

#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_codec_context.h"
#include "rowfmt/doc_timestamp.h"
#include "rowfmt/doc_value.h"
#include "rowfmt/time_codec.h"

namespace tesk {

class Arena;
class Document;

// Deepest nesting of maps and arrays a decoder follows.
constexpr uint32_t kMaxDocDecodeDepth = 512;

enum ArrayIndexType : uint32_t {
  ArrayIndexTypePositional = 0,
  ArrayIndexTypeAssociative = 1,
};

struct ArrayIndexDescriptor {
  uint32_t indexType = ArrayIndexTypePositional;
  uint8_t descriptorByte = 0;
  uint8_t flags = 0;  // bit 0: position key pending
  uint32_t cachedSize = 0;
  uint32_t keyLength = 0;  // 1 to 4
  uint8_t key[8] = {};
  // Positional: the position in `time`. Associative: the element's stamp.
  DocTimestamp ts;

  static constexpr uint8_t kPositionPending = 1;
  static ArrayIndexDescriptor *NewPositional(Arena *arena, uint32_t position);
  static ArrayIndexDescriptor *NewAssociative(Arena *arena, uint32_t position);
  uint32_t Position() const { return static_cast<uint32_t>(ts.time); }
};

struct DocKeyValue {
  Arena *arena = nullptr;
  const uint8_t *key = nullptr;             // map member name
  ArrayIndexDescriptor *index = nullptr;    // array element index
  uint32_t keyLength = 0;
  uint32_t fieldOrder = 0;
  DocValue *value = nullptr;
  uint32_t valueSize = 0;
  uint32_t cachedSize = 0;
  uint8_t keyExtraBytes = 0;
  uint8_t valueExtraBytes = 0;
  uint8_t valueBits = 0;
  bool isArrayElement = false;
  TimeDescriptor times;

  static DocKeyValue *New(Arena *arena, bool isArrayElement);

  bool IsArrayElement() const { return isArrayElement; }
  ArrayIndexDescriptor *GetArrayIndexDescriptor() const { return index; }
  uint32_t GetIndexType() const { return index ? index->indexType : 0; }

  void SetKey(const char *name, uint32_t length, DocValue *v);
  void SetPosition(uint32_t position, DocValue *v);
  void SetDescriptor(ArrayIndexDescriptor *descriptor, DocValue *v);
  void SetContainer(Document *document);
  void SetValue(DocValue *v) { value = v; }

  int DecodeEntry(ByteReader *r, DocCodecContext *ctx);
  // The entry up to its payload: `*type` (the type byte's low five bits,
  // not checked), the key or array index, the value-size number and the
  // times. An array element's index is read into `index` (from the arena
  // when null). 0, or the reader's short error / 22.
  int DecodeHead(ByteReader *r, DocCodecContext *ctx, uint32_t *type);
  int EncodeEntry(ByteWriter *w, DocCodecContext *ctx);
  uint32_t EncodedSize(DocCodecContext *ctx);
  DocKeyValue *CopyEntry(Arena *target) const;
  // The value converted to a secondary-index cast type (the numbers of the
  // table server's CastType): a new value from the arena, the value itself
  // when it has the type already, or null when no conversion exists.
  // `textSize` bounds the text made for the STRING target.
  DocValue *ConvertTo(uint32_t castType, uint32_t textSize, Arena *arena) const;
  void DumpEntry(char *buffer, uint32_t size, uint32_t *position,
                 bool verbose) const;

 private:
  int DecodeIndexDescriptor(ByteReader *r, DocCodecContext *ctx);
  void EncodeIndexDescriptor(ByteWriter *w, DocCodecContext *ctx);
  uint32_t IndexDescriptorSize(DocCodecContext *ctx);
  int DecodePayload(ByteReader *r, DocCodecContext *ctx, uint32_t type);
};

// Order of the children of a document: names byte-wise (shorter first);
// array elements by index type, stamp, then key bytes. Null entries first.
int CompareEntries(const DocKeyValue *a, const DocKeyValue *b);
bool EntryLess(const DocKeyValue *a, const DocKeyValue *b);

}  // namespace tesk
