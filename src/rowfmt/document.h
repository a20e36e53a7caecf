// A JSON document held as a tree: a map of named fields or an array of
// elements, each child a DocKeyValue. The outermost document of a row (the
// root) carries the row timestamp header and, when decoded lazily, the
// encoded buffer it will parse on demand. Everything lives in one arena.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_codec_context.h"
#include "rowfmt/doc_key_value.h"
#include "rowfmt/doc_value.h"
#include "rowfmt/field_path.h"
#include "rowfmt/time_codec.h"

namespace tesk {

class Arena;

// The record interface the front ends build and read documents through.
// Paths are (pointer, length) pairs.
class JsonRecordBase {
 public:
  virtual ~JsonRecordBase() {}
  virtual const char *GetName() const = 0;
  virtual int SetMap(const char *path, uint32_t length, Document *doc) = 0;
  virtual int SetString(const char *path, uint32_t length, DocBytes text) = 0;
  virtual int SetString(const char *path, uint32_t length,
                        const std::string &text) = 0;
  virtual int SetBoolean(const char *path, uint32_t length, bool value) = 0;
  virtual int SetLong(const char *path, uint32_t length, int64_t value) = 0;
  virtual int SetShort(const char *path, uint32_t length, int16_t value) = 0;
  virtual int SetByte(const char *path, uint32_t length, int8_t value) = 0;
  virtual int SetBinary(const char *path, uint32_t length,
                        const uint8_t *bytes, uint32_t size) = 0;
  virtual int SetArray(const char *path, uint32_t length, DocValue **values,
                       uint32_t count) = 0;
  virtual DocValue *GetValue(const char *path, uint32_t length) = 0;
  virtual DocBytes *GetBinary(const char *path, uint32_t length) = 0;
  virtual DocBytes *GetString(const char *path, uint32_t length) = 0;
  virtual int GetLong(const char *path, uint32_t length, int64_t *out) = 0;
  virtual int GetBoolean(const char *path, uint32_t length, bool *out) = 0;
  virtual int GetArraySize(const char *path, uint32_t length,
                           uint32_t *out) = 0;
  virtual DocValue **GetArrayValues(const char *path, uint32_t length) = 0;
  virtual DocValue **GetArrayValues(const char *path, uint32_t length,
                                    uint32_t *count) = 0;
  virtual int Delete(const char *path, uint32_t length) = 0;
  virtual void Flush() = 0;
  virtual void Print(bool verbose) = 0;
};

class Document : public JsonRecordBase {
 public:
  Document(Arena *arena, bool root, bool isArray);
  static Document *New(Arena *arena, bool root, bool isArray);

  // JsonRecordBase.
  const char *GetName() const override { return nullptr; }
  int SetMap(const char *path, uint32_t length, Document *doc) override;
  int SetString(const char *path, uint32_t length, DocBytes text) override;
  int SetString(const char *path, uint32_t length,
                const std::string &text) override;
  int SetBoolean(const char *path, uint32_t length, bool value) override;
  int SetLong(const char *path, uint32_t length, int64_t value) override;
  int SetShort(const char *path, uint32_t length, int16_t value) override;
  int SetByte(const char *path, uint32_t length, int8_t value) override;
  int SetBinary(const char *path, uint32_t length, const uint8_t *bytes,
                uint32_t size) override;
  int SetArray(const char *path, uint32_t length, DocValue **values,
               uint32_t count) override;
  DocValue *GetValue(const char *path, uint32_t length) override;
  DocBytes *GetBinary(const char *path, uint32_t length) override;
  DocBytes *GetString(const char *path, uint32_t length) override;
  int GetLong(const char *path, uint32_t length, int64_t *out) override;
  int GetBoolean(const char *path, uint32_t length, bool *out) override;
  int GetArraySize(const char *path, uint32_t length, uint32_t *out) override;
  DocValue **GetArrayValues(const char *, uint32_t) override { return nullptr; }
  DocValue **GetArrayValues(const char *, uint32_t, uint32_t *) override {
    return nullptr;
  }
  int Delete(const char *path, uint32_t length) override;
  void Flush() override {}
  void Print(bool verbose) override;

  int GetByte(const char *path, uint32_t length, int8_t *out);
  int SetMapAt(const char *path, uint32_t length, Document *doc) {
    return SetMap(path, length, doc);
  }
  // Stores any value at a path (the value is not copied).
  int SetValue(const char *path, uint32_t length, DocValue *value);

  // Tree access.
  uint32_t AddChild(DocKeyValue *kv, bool stampOrder);
  // Empties slot i (the count stays) and returns what it held.
  DocKeyValue *TakeChild(uint32_t i);
  DocKeyValue *GetChild(uint32_t i) const { return i < count_ ? children_[i] : nullptr; }
  uint32_t ChildCount() const { return count_; }
  DocKeyValue *FindChildByFieldOrder(uint32_t order) const;
  int FindChildByName(const char *name, uint32_t length) const;
  // The values of at most 64 members in one pass over the children:
  // `values[i]` the value of the first member named `names[i]` (a name,
  // not a path), null when there is none or this is an array.
  void FindMembers(const std::string_view *names, uint32_t count, DocValue **values) const;
  int FindChildByIndex(uint32_t position) const;
  DocKeyValue *FindChildLike(const DocKeyValue *kv, bool *mismatch) const;
  DocValue *FindValue(FieldPathIterator *it);
  DocValue *FindValue(const char *path, uint32_t length);
  DocKeyValue *FindKeyValue(FieldPathIterator *it);
  DocKeyValue *FindKeyValue(const char *path, uint32_t length);
  // 0, or 22 when the path does not parse or walks into a scalar.
  int Insert(FieldPathIterator *it, DocValue *value, bool keepRootDelete);
  int InsertReplacing(FieldPathIterator *it, DocValue *value);
  int Delete(FieldPathIterator *it);
  int SetArrayAt(const char *path, uint32_t length, DocValue **values,
                 uint32_t count, bool keepRootDelete);
  int SetDeleteMarker(const char *path, uint32_t length);
  void CheckArrayIndexes() const;
  int HasDuplicateFieldOrder() const;
  void PrintKeys() const;

  Document *Clone(Arena *arena) const;
  bool Equals(const Document *other) const;
  void SortChildren();
  void SortChildrenRecursive();
  uint32_t CountFields() const;
  Document *GetArrayDocument(const char *path, uint32_t length);
  void Dump(char *buffer, uint32_t size, uint32_t *offset, bool verbose) const;

  // Binary form (document_codec.cpp).
  int Decode(ByteReader *r, const DocParseCallbacks *const *sets, int count,
             bool parseNow);
  static int DecodeHeader(Document *doc, ByteReader *r, DocCodecContext *ctx);
  int DecodeChildren(ByteReader *r, DocCodecContext *ctx);
  int DecodeNested(ByteReader *r, DocCodecContext *ctx);
  int Materialize();
  // With a builder, also fills the row index of the document.
  int Encode(ByteWriter *w, bool explicitTimes, RowIndexBuilder *builder = nullptr);
  int EncodeExcluding(ByteWriter *w, DocKeyValue *const *exclusions,
                      uint32_t count);
  int EncodeInto(ByteWriter *w, DocCodecContext *ctx);
  uint32_t ComputeSize(DocCodecContext *ctx);
  uint32_t GetEncodedSize(bool explicitTimes);

  // A new child keyed by a path segment (null: not a position in an array).
  DocKeyValue *NewChildFor(const PathSegment &segment);

  // State.
  Arena *arena() const { return arena_; }
  DocValue *RootValue() { return &rootValue_; }
  bool IsRoot() const { return root_; }
  bool IsArray() const { return array_; }
  bool IsSorted() const { return sorted_; }
  bool IsMaterialized() const { return materialized_; }
  void SetRoot(bool root) { root_ = root; }
  RowTimestampHeader &RowHeader() { return rowHeader_; }
  const RowTimestampHeader &RowHeader() const { return rowHeader_; }
  TimeDescriptor &Times() { return times_; }
  const TimeDescriptor &Times() const { return times_; }
  uint32_t UncompressedSize() const { return uncompressedSize_; }
  void MarkSorted() { sorted_ = true; }
  // The next size computation walks the tree again.
  void InvalidateSize() { sizeCached_ = false; }
  // Set on a reduced document when a projection picked array elements by
  // position.
  bool PositionalProjection() const { return positionalProjection_; }
  void SetPositionalProjection(bool on) { positionalProjection_ = on; }
  uint32_t KeptHeaderLength() const { return headerLength_; }

 private:
  friend struct DocKeyValue;
  int LocateChild(const PathSegment &segment) const;

  Arena *arena_;
  uint32_t encodedSize_ = 0;
  DocValue rootValue_;
  DocKeyValue **children_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  // A lazily decoded root keeps its encoded buffer until materialized.
  const uint8_t *keptBuffer_ = nullptr;
  uint32_t keptLength_ = 0;
  uint32_t headerLength_ = 0;
  RowTimestampHeader rowHeader_;
  TimeDescriptor times_;
  uint32_t uncompressedSize_ = 0;
  bool root_ = false;
  bool sorted_ = false;
  bool array_ = false;
  bool sizeCached_ = false;
  bool sizedExplicit_ = false;
  bool materialized_ = true;
  bool positionalProjection_ = false;
};

}  // namespace tesk
