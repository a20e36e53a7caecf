/*
 * Takes message rows out of puts and brings them back in scans. A put's key is split into feed and
 * sequence, its topic is checked in the table, and the row is handed to the stream feeds, which
 * report its first offset. A scan collects feed rows first, under the reply's limits, and then
 * adds ordinary rows up to the same cut key, so that both kinds stop at one place.
 */
#include "testcluster/programs/table_server_messages.h"

#include <algorithm>

#include "platform/clock.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr char kReservedSequence[] = "7fffffffffffffff";
constexpr size_t kSequenceDigits = 16;
constexpr size_t kCountSlotBytes = 2;

// Only lower-case digits pass, so that a number has a single spelling in a key.
bool HexDigits(const std::string &text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the topic's meta row holds the feed of feed key `feed` (0x03,
// "p", three hex digits of the feed, "t", the topic, ":", eight hex
// digits of the topic's uniquifier), in the incarnation the key names.
bool TopicHoldsFeed(const SimTable &table, const std::string &feed) {
  // `feed` must come from SimFeedOfKey, as nothing is checked again here. The last nine bytes are
  // the colon and the uniquifier: with feed 00a, topic "abc" and uniquifier 0000001f the key has
  // 18 bytes, the colon is at 9, the topic is the three bytes from 6, and the ids are 10 and 31.
  const size_t colon = feed.size() - 9;
  const std::string topic = feed.substr(6, colon - 6);
  const int32_t id = static_cast<int32_t>(std::stoul(feed.substr(2, 3), nullptr, 16));
  // Parsed as unsigned and then narrowed, so ffffffff becomes -1 and matches a negative
  // uniquifier.
  const auto uniq = static_cast<int32_t>(std::stoul(feed.substr(colon + 1, 8), nullptr, 16));
  const SimTopicState state = TopicStateOf(table, topic);
  return state.exists && state.uniq == uniq &&
         std::find(state.feeds.begin(), state.feeds.end(), id) != state.feeds.end();
}

}  // namespace

bool SimFeedOfKey(const std::string &key, std::string *feed) {
  if (key.size() < 6 || key[0] != '\x03' || key[1] != 'p' || !HexDigits(key, 2, 3) ||
      key[5] != 't') {
    return false;
  }
  // The first colon from position 6 on ends the topic; one right at 6 would mean an empty topic.
  const size_t colon = key.find(':', 6);
  if (colon == std::string::npos || colon == 6 || !HexDigits(key, colon + 1, 8)) return false;
  *feed = key.substr(0, colon + 9);
  return true;
}

int32_t TakeMessagePut(StreamFeeds *feeds, const SimTable &table, const SimTablet &tablet,
                       const std::string &key, const SimRow &families,
                       const fs::CompressedRow &descriptor,
                       int64_t *firstOffset) {
  SimMessageRow row;
  if (!SimFeedOfKey(key, &row.feed) || families.size() != 1) return kInvalid;
  const size_t tail = key.size() - row.feed.size();
  // After the feed come 16 bytes of sequence, or 18 when a count slot follows. The slot's two
  // bytes are not looked at, only noted in `countSlot`.
  if ((tail != kSequenceDigits && tail != kSequenceDigits + kCountSlotBytes) ||
      key.compare(row.feed.size(), kSequenceDigits, kReservedSequence) != 0) {
    return kInvalid;
  }
  // The topic is checked before the document is read, so a row that fails on both counts gets
  // kSimNoTopic.
  if (!TopicHoldsFeed(table, row.feed)) return kSimNoTopic;
  row.table = table.fid;
  row.countSlot = tail != kSequenceDigits;
  row.familyId = families.begin()->first;
  if (!ReadMessageFields(families.begin()->second, &row.fields)) return kInvalid;
  // A row time sent is the create time; without one the row takes the
  // time it is appended. The document is kept as it is served, with that
  // time in its header.
  row.time = descriptor.has_timestamp()
                 ? static_cast<int64_t>(descriptor.timestamp())
                 : CurrentClock().RealtimeNanos() / 1000000;
  row.document = WithRowTime(families.begin()->second, row.time);
  SimFeedTablet where;
  where.cid = tablet.fid.cid;
  where.cinum = tablet.fid.cinum;
  where.uniq = tablet.fid.uniq;
  where.startKey = tablet.start;
  where.endKey = tablet.end;
  return feeds->TakeMessageRow(where, std::move(row), firstOffset);
}

std::map<std::string, SimRow> MessageRowsAndRows(const StreamFeeds &feeds, const SimTable &table,
                                                 const std::string &from, const std::string &to,
                                                 const fs::RowConstraint &constraint,
                                                 uint64_t maxRows, uint64_t maxBytes,
                                                 std::string *cut) {
  std::map<std::string, SimRow> rows;
  const int64_t lowest = constraint.has_minstamp() ? constraint.minstamp() : INT64_MIN;
  uint64_t taken = 0;
  uint64_t bytes = 0;
  cut->clear();
  feeds.VisitRows(table.fid, from, to, [&](const SimFeedRow &row) {
    if (row.time < lowest) return true;
    // The limits are tested before a row is added, so the last row may overshoot the bytes: with a
    // limit of 100 and rows of 60, two are taken and the third becomes the cut. Rows that are too
    // old were skipped above and neither count nor become the cut.
    if (taken == maxRows || bytes >= maxBytes) {
      *cut = row.key;
      return false;
    }
    SimRow &stored = rows[row.key];
    bytes += row.key.size();
    for (const auto &[family, value] : row.families) {
      stored[family] = value;
      bytes += value.size();
    }
    ++taken;
    return true;
  });
  // Ordinary rows past the cut are held back too, so a scan that resumes at `*cut` neither misses
  // nor repeats any.
  const std::string &end = cut->empty() ? to : *cut;
  for (auto it = table.rows.lower_bound(from); it != table.rows.end(); ++it) {
    if (!end.empty() && !(it->first < end)) break;
    // A message row's families win over an ordinary row's of its key.
    SimRow &merged = rows[it->first];
    for (const auto &[family, value] : it->second) merged.emplace(family, value);
  }
  return rows;
}

}  // namespace testcluster
}  // namespace tesk
