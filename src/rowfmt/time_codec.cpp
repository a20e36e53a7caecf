/*
 * Codes the three times of a node, and the time of a row, in as few bytes as their values allow.
 * Mode decides whether a time is absent, left to the parent's time or spelled out, and
 * ChooseTimeCode picks the delta form for the last case. Size and Encode make the same choices, so
 * the size matches the bytes written. The row header's Decode sets the base against which node
 * times are then read.
 */
#include "rowfmt/time_codec.h"

namespace tesk {

namespace {

// Indexed by delta type: 1 to 3 are steps up from the base, 4 is a whole 48-bit time, and 5 to 7
// are steps down.
constexpr uint32_t kDeltaBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

// Bit positions of each time's delta type and uniq code in the size word.
constexpr uint32_t kTypeShift[3] = {0, 5, 10};
// Each time takes 5 bits, so three of them fill bits 0 to 14; bit 15 stays 0, and Decode rejects
// it when set.
constexpr uint32_t kUniqShift[3] = {3, 8, 13};

}  // namespace

uint32_t MinimalWidth(uint32_t value) {
  return value < 256 ? 1 : value < 65536 ? 2 : 4;
}

uint32_t WidthToUniqCode(uint32_t width) {
  return width == 1 ? 1 : width == 2 ? 2 : 3;
}

uint32_t UniqCodeToWidth(uint32_t code) {
  return code == 0 ? 0 : code == 1 ? 1 : code == 2 ? 2 : 4;
}

uint32_t CodedTime::Bytes() const {
  return kDeltaBytes[deltaType & 7] + UniqCodeToWidth(uniqCode);
}

CodedTime ChooseTimeCode(const DocTimestamp &t, const DocTimestamp &base) {
  CodedTime code;
  if (t.IsPlaceholder()) return code;
  if (!base.IsValid()) {
    // Nothing to be relative to: the time is written whole.
    code.deltaType = t.time == 0 ? 0 : 4;
  } else {
    int64_t d = static_cast<int64_t>(t.time - base.time);
    // Negating as unsigned keeps the magnitude defined even for the lowest int64_t. Time 1000
    // against base 1300 gives d = -300 and m = 300, hence type 6 in 2 bytes.
    uint64_t m = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    if (d == 0)
      code.deltaType = 0;
    else if (m > 0xFFFFFFFFull)
      code.deltaType = 4;
    else if (d > 0)
      code.deltaType = m < 256 ? 1 : m <= 0xFFFF ? 2 : 3;
    else
      code.deltaType = m < 256 ? 7 : m <= 0xFFFF ? 6 : 5;
  }
  // Code 0 means the base's uniq is inherited, so a uniq of 0 against another base value still
  // takes one byte.
  if (t.uniq != base.uniq) code.uniqCode = WidthToUniqCode(MinimalWidth(t.uniq));
  return code;
}

void WriteCodedTime(ByteWriter *w, const DocTimestamp &t,
                    const DocTimestamp &base, CodedTime code) {
  // Wraps around for a time below the base; the step-down types negate it again to get the
  // magnitude.
  uint64_t diff = t.time - base.time;
  switch (code.deltaType) {
    case 0:
      break;
    case 4:
      w->WriteNumber(t.time & kMask48, 6);
      break;
    case 5:
    case 6:
    case 7:
      w->WriteNumber(0 - diff, kDeltaBytes[code.deltaType]);
      break;
    default:
      w->WriteNumber(diff, kDeltaBytes[code.deltaType]);
      break;
  }
  w->WriteNumber(t.uniq, UniqCodeToWidth(code.uniqCode));
}

// Assigns `out` only on success, so a failed read leaves the old time in place.
int ReadCodedTime(ByteReader *r, const DocTimestamp &base, CodedTime code,
                  DocTimestamp *out) {
  uint32_t type = code.deltaType & 7;
  if (!base.IsValid() && type != 0 && type != 4) return kDocMalformed;
  uint64_t delta = 0;
  int err = r->ReadNumber(kDeltaBytes[type], &delta);
  if (err != 0) return err;
  // Times travel in 48 bits: a delta that leads below 0 or past them
  // could never have been written and would change when written again.
  DocTimestamp t;
  if (type == 4) {
    t.time = delta;
  } else if (type >= 5) {
    // Tested before subtracting, since the unsigned difference would wrap to a huge time.
    if (delta > base.time) return kDocMalformed;
    t.time = base.time - delta;
  } else {
    t.time = base.time + delta;
    if (t.time > kMask48 || t.time < base.time) return kDocMalformed;
  }
  t.uniq = base.uniq;
  if (code.uniqCode != 0) {
    uint64_t uniq = 0;
    err = r->ReadNumber(UniqCodeToWidth(code.uniqCode), &uniq);
    if (err != 0) return err;
    t.uniq = static_cast<uint32_t>(uniq);
  }
  *out = t;
  return 0;
}

// Gives 0 for an invalid time, 2 for one that is coded, and 1 for the rest: a placeholder, a time
// equal to the parent's, or any valid time while explicitTimes is off. Mode 1 carries no bytes of
// its own, so Decode fills in the parent's time.
uint32_t TimeDescriptor::Mode(int which, const DocCodecContext &ctx) const {
  const DocTimestamp &t = times_[which];
  if (!t.IsValid()) return 0;
  const DocTimestamp *base = ctx.parentTs;
  bool differs = base == nullptr || t != *base;
  return ctx.explicitTimes && !t.IsPlaceholder() && differs ? 2 : 1;
}

uint32_t TimeDescriptor::Size(const DocCodecContext &ctx) {
  // A computed size is at least 1, so 0 marks an empty cache. The setters do not clear it; after a
  // change sizesValid must be off for the size to be computed again.
  if (cachedSize_ != 0 && ctx.sizesValid) return cachedSize_;
  uint32_t size = 1;
  if (ctx.explicitTimes) {
    static const DocTimestamp kNone;
    const DocTimestamp &base = ctx.parentTs ? *ctx.parentTs : kNone;
    bool coded = false;
    for (int i = 0; i < 3; ++i) {
      if (Mode(i, ctx) != 2) continue;
      coded = true;
      size += ChooseTimeCode(times_[i], base).Bytes();
    }
    // The size word is shared by the coded times. A single time 300 above the base with the same
    // uniq makes 1 + 2 + 2 = 5 bytes.
    if (coded) size += 2;
  }
  cachedSize_ = size;
  return size;
}

void TimeDescriptor::Encode(ByteWriter *w, const DocCodecContext &ctx) const {
  static const DocTimestamp kNone;
  const DocTimestamp &base = ctx.parentTs ? *ctx.parentTs : kNone;
  uint32_t modes[3];
  uint8_t modeByte = 0;
  uint16_t sizeWord = 0;
  CodedTime codes[3];
  for (int i = 0; i < 3; ++i) {
    modes[i] = Mode(i, ctx);
    modeByte |= static_cast<uint8_t>(modes[i] << (2 * i));
    if (modes[i] != 2) continue;
    codes[i] = ChooseTimeCode(times_[i], base);
    sizeWord |= static_cast<uint16_t>(codes[i].deltaType << kTypeShift[i] |
                                      codes[i].uniqCode << kUniqShift[i]);
  }
  w->WriteByte(modeByte);
  // The mask holds the upper bit of each 2-bit mode, which is set only for coded times.
  if ((modeByte & 0x2A) == 0) return;
  w->WriteNumber(sizeWord, 2);
  for (int i = 0; i < 3; ++i)
    if (modes[i] == 2) WriteCodedTime(w, times_[i], base, codes[i]);
}

int TimeDescriptor::Decode(ByteReader *r, const DocCodecContext &ctx) {
  // The cached size belongs to the times about to be replaced.
  cachedSize_ = 0;
  uint64_t modeByte = 0;
  int err = r->ReadNumber(1, &modeByte);
  if (err != 0) return err;
  if ((modeByte & 0xC0) != 0) return kDocMalformed;
  static const DocTimestamp kNone;
  const DocTimestamp &base = ctx.parentTs ? *ctx.parentTs : kNone;
  bool anyCoded = false;
  for (int i = 0; i < 3; ++i) {
    uint32_t mode = (modeByte >> (2 * i)) & 3;
    if (mode == 0) times_[i] = {};
    if (mode == 1) times_[i] = base.IsValid() ? base : kPlaceholderStamp;
    if (mode == 2) anyCoded = true;
  }
  if (!anyCoded) return 0;
  uint64_t sizeWord = 0;
  err = r->ReadNumber(2, &sizeWord);
  if (err != 0) return err;
  if ((sizeWord & 0x8000) != 0) return kDocMalformed;
  for (int i = 0; i < 3; ++i) {
    // Coded times follow in index order, as Encode wrote them; the others have no bytes to read.
    if (((modeByte >> (2 * i)) & 3) != 2) continue;
    CodedTime code;
    code.deltaType = (sizeWord >> kTypeShift[i]) & 7;
    code.uniqCode = (sizeWord >> kUniqShift[i]) & 3;
    err = ReadCodedTime(r, base, code, &times_[i]);
    if (err != 0) return err;
  }
  return 0;
}

uint32_t RowTimestampHeader::Size(const DocCodecContext &ctx) {
  if (cachedSize != 0 && ctx.sizesValid) return cachedSize;
  cachedSize = 1 + (time != 0 ? 6 : 0) + (uniq != 0 ? MinimalWidth(uniq) : 0);
  return cachedSize;
}

void RowTimestampHeader::Encode(ByteWriter *w) const {
  uint32_t code = uniq != 0 ? WidthToUniqCode(MinimalWidth(uniq)) : 0;
  uint32_t flags = (hasDeletes ? 1u : 0u) | (compressed ? 2u : 0u) |
                   static_cast<uint32_t>(reserved & 0x7) << 2;
  // Bit 0 marks a time, bits 1 and 2 hold the uniq code, bit 3 deletes, bit 4 compressed, and bits
  // 5 to 7 reserved. A time with uniq 300 and deletes gives 1 + 4 + 8 = 0x0D.
  w->WriteByte(static_cast<uint8_t>((time != 0 ? 1u : 0u) | code << 1 |
                                    (flags & 0x1F) << 3));
  if (time != 0) w->WriteNumber(time & kMask48, 6);
  if (uniq != 0) w->WriteNumber(uniq, UniqCodeToWidth(code));
}

int RowTimestampHeader::Decode(ByteReader *r, DocCodecContext *ctx) {
  cachedSize = 0;
  uint64_t flag = 0;
  int err = r->ReadNumber(1, &flag);
  if (err != 0) return err;
  hasDeletes = (flag & 0x08) != 0;
  compressed = (flag & 0x10) != 0;
  reserved = static_cast<uint8_t>((flag >> 5) & 0x7);
  ctx->rowHasDeletes = hasDeletes;
  uint64_t t = 0;
  if ((flag & 1) != 0 && (err = r->ReadNumber(6, &t)) != 0) return err;
  uint64_t u = 0;
  uint32_t code = (flag >> 1) & 3;
  if (code != 0 && (err = r->ReadNumber(UniqCodeToWidth(code), &u)) != 0)
    return err;
  time = t;
  uniq = static_cast<uint32_t>(u);
  ctx->rowTs = DocTimestamp{time, uniq};
  // Points into the context itself, so the context must stay in place while nodes are decoded
  // against it.
  ctx->parentTs = &ctx->rowTs;
  return 0;
}

}  // namespace tesk
