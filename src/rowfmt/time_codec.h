// Per-node time descriptors and the row timestamp header of a document.
// Explicit times are coded as small differences from a base time.
#pragma once

#include <cstdint>

#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_codec_context.h"
#include "rowfmt/doc_timestamp.h"

namespace tesk {

// Minimal width of a 32-bit number: 1, 2 or 4.
uint32_t MinimalWidth(uint32_t value);
// Width 1, 2, 4 -> uniq code 1, 2, 3, and back (code 0 -> width 0).
uint32_t WidthToUniqCode(uint32_t width);
uint32_t UniqCodeToWidth(uint32_t code);

// One coded time against a base: its delta type (0..7) and uniq code (0..3).
struct CodedTime {
  uint32_t deltaType = 0;
  uint32_t uniqCode = 0;
  uint32_t Bytes() const;
};
CodedTime ChooseTimeCode(const DocTimestamp &t, const DocTimestamp &base);
void WriteCodedTime(ByteWriter *w, const DocTimestamp &t,
                    const DocTimestamp &base, CodedTime code);
// Fails with 22 when a relative delta meets an invalid base or leads outside
// the 48 bits a time travels in, or on short input.
int ReadCodedTime(ByteReader *r, const DocTimestamp &base, CodedTime code,
                  DocTimestamp *out);

class TimeDescriptor {
 public:
  const DocTimestamp &CreateTime() const { return times_[0]; }
  const DocTimestamp &UpdateTime() const { return times_[1]; }
  const DocTimestamp &DeleteTime() const { return times_[2]; }
  void SetCreateTime(DocTimestamp t) { times_[0] = t; }
  void SetUpdateTime(DocTimestamp t) { times_[1] = t; }
  void SetDeleteTime(DocTimestamp t) { times_[2] = t; }
  void ClearCreateTime() { times_[0] = {}; }
  void ClearUpdateTime() { times_[1] = {}; }
  void ClearDeleteTime() { times_[2] = {}; }
  // A NULL node with a delete time and no create time marks a deletion.
  bool MarksDeletion() const {
    return times_[2].IsValid() && !times_[0].IsValid();
  }

  uint32_t Size(const DocCodecContext &ctx);
  void Encode(ByteWriter *w, const DocCodecContext &ctx) const;
  // 0, or 22/999 on short input or a relative time without a valid base.
  int Decode(ByteReader *r, const DocCodecContext &ctx);

 private:
  uint32_t Mode(int which, const DocCodecContext &ctx) const;

  DocTimestamp times_[3];
  uint32_t cachedSize_ = 0;
};

struct RowTimestampHeader {
  uint64_t time = 0;  // 48 bits are carried
  uint32_t uniq = 0;
  bool hasDeletes = false;
  bool compressed = false;
  uint8_t reserved = 0;  // 4-bit field; the low 3 bits travel
  uint32_t cachedSize = 0;

  uint32_t Size(const DocCodecContext &ctx);
  void Encode(ByteWriter *w) const;
  // Stores the row time in the context and points parentTs at it.
  int Decode(ByteReader *r, DocCodecContext *ctx);
};

// Bit 0 of a header's first byte: the stored header carries a row time.
inline bool HeaderHasRowTime(uint8_t first) { return (first & 1) != 0; }

}  // namespace tesk
