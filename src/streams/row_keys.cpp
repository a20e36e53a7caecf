#include "streams/row_keys.h"

#include <cstdlib>
#include <cstring>

#include "platform/arena.h"
#include "platform/check.h"
#include "platform/check_source.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

const fs::TolvanInternalDefaults &V() { return StreamVocabulary(); }
char Letter(const std::string &text) { return text.empty() ? '\0' : text[0]; }
char Prefix() { return static_cast<char>(V().keyprefixchar()); }
uint32_t FeedWidth() { return V().partitionwidth(); }
uint32_t UniqWidth() { return V().topicuniqwidth(); }
uint32_t SeqWidth() { return V().seqwidth(); }
uint32_t SlotWidth() { return static_cast<uint32_t>(V().keynum43()); }
char SlotFill() { return static_cast<char>(V().keynum42()); }
char Separator() { return Letter(V().text40()); }

// Length bytes plus the zero after them, which the key does not count.
StreamRowKey Allocate(Arena *arena, uint32_t length) {
  StreamRowKey key;
  key.data = static_cast<char *>(arena != nullptr ? arena->AllocateUnaligned(length + 1)
                                                  : std::malloc(length + 1));
  TESK_CHECK(key.data != nullptr);
  key.data[length] = '\0';
  key.length = length;
  return key;
}

// Writes `width` lower-case hex digits of `value` and returns the end.
char *PutHex(char *out, uint64_t value, uint32_t width) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = width; i > 0; --i) {
    out[i - 1] = kDigits[value & 0xf];
    value >>= 4;
  }
  return out + width;
}

char *PutBytes(char *out, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

int HexValue(char c, bool lowerOnly) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (!lowerOnly && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, bool lowerOnly, uint64_t *out) {
  uint64_t v = 0;
  for (char c : text) {
    const int d = HexValue(c, lowerOnly);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

StreamRowKey TwoByteKey(Arena *arena, const std::string &letter) {
  StreamRowKey key = Allocate(arena, 2);
  key.data[0] = Prefix();
  key.data[1] = Letter(letter);
  return key;
}

}  // namespace

void FreeStreamRowKey(Arena *arena, StreamRowKey *key) {
  if (arena == nullptr) std::free(key->data);
  key->data = nullptr;
  key->length = 0;
}

bool IsValidFeedIndex(int32_t feed) { return feed >= 0 && feed <= V().maxpartitions(); }

StreamRowKey MakeTopicMetaRowKey(Arena *arena, std::string_view topic, bool asPattern) {
  const uint32_t n = static_cast<uint32_t>(topic.size());
  StreamRowKey key = Allocate(arena, n + (asPattern ? 4 : 2));
  char *p = key.data;
  *p++ = Prefix();
  *p++ = Letter(V().topicletter());
  if (asPattern) *p++ = '(';
  p = PutBytes(p, topic);
  if (asPattern) *p = ')';
  return key;
}

std::string TopicMetaRowKeyText(std::string_view topic) {
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, topic, false);
  std::string text(key.view());
  FreeStreamRowKey(nullptr, &key);
  return text;
}

void MakeTopicMetaScanKeys(Arena *arena, StreamRowKey *start, StreamRowKey *stop) {
  *start = TwoByteKey(arena, V().topicletter());
  *stop = TwoByteKey(arena, V().topicendletter());
}

bool ParseTopicMetaRowKey(std::string_view key, std::string_view *topic) {
  if (key.size() < 3 || key[0] != Prefix() || key[1] != Letter(V().topicletter())) return false;
  *topic = key.substr(2);
  return true;
}

bool MakeFeedRowKey(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                    int64_t seq, bool withCountSlot, StreamRowKey *out) {
  if (!IsValidFeedIndex(feed)) return false;
  const uint32_t n = static_cast<uint32_t>(topic.size());
  const uint32_t length =
      4 + FeedWidth() + n + UniqWidth() + SeqWidth() + (withCountSlot ? SlotWidth() : 0);
  StreamRowKey key = Allocate(arena, length);
  char *p = key.data;
  *p++ = Prefix();
  *p++ = Letter(V().partitionletter());
  p = PutHex(p, static_cast<uint32_t>(feed), FeedWidth());
  *p++ = Letter(V().topicnameletter());
  p = PutBytes(p, topic);
  *p++ = Separator();
  p = PutHex(p, uniq, UniqWidth());
  p = PutHex(p, static_cast<uint64_t>(seq), SeqWidth());
  if (withCountSlot) std::memset(p, SlotFill(), SlotWidth());
  *out = key;
  return true;
}

bool MakeFeedRowKeyDefaultSeq(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                              StreamRowKey *out) {
  return MakeFeedRowKey(arena, topic, feed, uniq, V().maxseq(), false, out);
}

bool MakeFeedRowKeyWithFiller(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                              bool withCountSlot, StreamRowKey *out) {
  return MakeFeedRowKey(arena, topic, feed, uniq, V().maxseq(), withCountSlot, out);
}

bool ParseFeedRowKeyPrefix(std::string_view key, int32_t *feed) {
  if (key.size() < 2 + FeedWidth() || key[0] != Prefix() ||
      key[1] != Letter(V().partitionletter())) {
    return false;
  }
  uint64_t v = 0;
  if (!ParseHex(key.substr(2, FeedWidth()), true, &v)) return false;
  *feed = static_cast<int32_t>(v);
  return true;
}

bool ParseFeedRowKey(std::string_view key, FeedRowKeyFields *fields) {
  int32_t feed = 0;
  if (!ParseFeedRowKeyPrefix(key, &feed)) return false;
  size_t pos = 2 + FeedWidth();
  if (key.size() <= pos + 1 || key[pos] != Letter(V().topicnameletter())) return false;
  ++pos;
  const size_t colon = key.find(Separator(), pos);
  if (colon == std::string_view::npos || colon == pos) return false;
  uint64_t uniq = 0;
  if (key.size() < colon + 1 + UniqWidth() ||
      !ParseHex(key.substr(colon + 1, UniqWidth()), false, &uniq)) {
    return false;
  }
  fields->topic = key.substr(pos, colon - pos);
  fields->feed = feed;
  fields->uniq = static_cast<uint32_t>(uniq);
  fields->seqPosition = static_cast<uint32_t>(colon + 1 + UniqWidth());
  return true;
}

int ParseFeedRowKeySeq(std::string_view key, FeedRowKeyFields *fields, int64_t *seq) {
  if (!ParseFeedRowKey(key, fields) || key.size() < fields->seqPosition + SeqWidth()) {
    return kSeqMalformed;
  }
  const std::string_view text = key.substr(fields->seqPosition, SeqWidth());
  if (text == V().maxseqtext()) {
    *seq = V().maxseq();
    return kSeqUnassigned;
  }
  uint64_t v = 0;
  if (!ParseHex(text, true, &v)) return kSeqMalformed;
  *seq = static_cast<int64_t>(v);
  return kSeqAssigned;
}

uint32_t GetFeedRowMessageCount(std::string_view key) {
  FeedRowKeyFields fields;
  if (!ParseFeedRowKey(key, &fields)) return 0;
  const size_t end = fields.seqPosition + SeqWidth();
  if (key.size() <= end) return 0;
  return DecodeKeyCount(key.data() + end, static_cast<uint32_t>(key.size() - end));
}

bool AdvanceFeedRowKey(Arena *arena, std::string_view key, int32_t delta, StreamRowKey *out) {
  FeedRowKeyFields fields;
  int64_t seq = 0;
  if (ParseFeedRowKeySeq(key, &fields, &seq) == kSeqMalformed) return false;
  // Two's-complement sum without signed overflow.
  const uint64_t next =
      static_cast<uint64_t>(seq) + static_cast<uint64_t>(static_cast<int64_t>(delta));
  return MakeFeedRowKey(arena, fields.topic, fields.feed, fields.uniq, static_cast<int64_t>(next),
                        false, out);
}

void CheckFeedRowKeyColon(std::string_view key) {
  const size_t back = SlotWidth() + SeqWidth() + UniqWidth() + 1;
  TESK_CHECK_AT(key.size() >= back && key[key.size() - back] == Separator(),
                "*(rowKey->data() + initColonPos) == ':'", "fs/common/tolvan/tolvankeyformat", 360);
}

bool MakeCursorRowKey(Arena *arena, std::string_view topic, uint32_t uniq, int32_t feed,
                      std::string_view group, StreamRowKey *out) {
  if (!IsValidFeedIndex(feed)) return false;
  const uint32_t length = static_cast<uint32_t>(topic.size() + group.size()) + 6 + UniqWidth() +
                          FeedWidth();
  StreamRowKey key = Allocate(arena, length);
  char *p = key.data;
  *p++ = Prefix();
  *p++ = Letter(V().cursorletter());
  *p++ = Letter(V().topicnameletter());
  p = PutBytes(p, topic);
  *p++ = Separator();
  p = PutHex(p, uniq, UniqWidth());
  *p++ = Letter(V().partitionletter());
  p = PutHex(p, static_cast<uint32_t>(feed), FeedWidth());
  *p++ = Letter(V().groupletter());
  PutBytes(p, group);
  *out = key;
  return true;
}

void MakeAssignScanKeys(Arena *arena, StreamRowKey *start, StreamRowKey *stop) {
  *start = TwoByteKey(arena, V().assignletter());
  *stop = TwoByteKey(arena, V().assignendletter());
}

bool ParseAssignRowKey(Arena *arena, std::string_view key, AssignRowKeyFields *fields) {
  if (key.size() < 7 + UniqWidth() || key[0] != Prefix() || key[1] != Letter(V().assignletter()) ||
      key[2] != Letter(V().topicnameletter())) {
    return false;
  }
  const size_t colon = key.find(Separator(), 3);
  if (colon == std::string_view::npos) return false;
  const size_t g = key.find(Letter(V().groupletter()), colon + 1);
  if (g == std::string_view::npos) return false;
  fields->topic = key.substr(3, colon - 3);
  fields->uniqText = key.substr(colon + 1, g - colon - 1);
  const std::string_view group = key.substr(g + 1);
  fields->group = Allocate(arena, static_cast<uint32_t>(group.size()));
  PutBytes(fields->group.data, group);
  return true;
}

StreamRowKey MakeLcStatsRowKey(Arena *arena, std::string_view topic, uint32_t uniq) {
  StreamRowKey key = Allocate(arena, static_cast<uint32_t>(topic.size()) + 4 + UniqWidth());
  char *p = key.data;
  *p++ = Prefix();
  *p++ = Letter(V().lowletter());
  *p++ = Letter(V().topicnameletter());
  p = PutBytes(p, topic);
  *p++ = Separator();
  PutHex(p, uniq, UniqWidth());
  return key;
}

uint32_t DecodeKeyCount(const char *chars, uint32_t length) {
  uint64_t value = 0;
  // Five groups of seven bits cover every 32-bit count; later ones would
  // shift past the result.
  for (uint32_t i = 0, group = 0; i + 1 < length && group < 5; i += 2, ++group) {
    const uint8_t byte = static_cast<uint8_t>(((chars[i + 1] & 0x0f) << 4) | (chars[i] & 0x0f));
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * group);
    if ((byte & 0x80) == 0) break;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace tesk
