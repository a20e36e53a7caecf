// Message rows of stream tables as the simulated table server takes them
// from puts: a row whose key is a feed row key (0x03, "p", three hex
// digits of the feed, "t", the topic, ":", eight hex digits of the topic's
// uniquifier, then the sequence) goes to the stream feeds, where the
// stream server fetches it, never to the table's ordinary rows.
#pragma once

#include <map>
#include <string>

#include "dbserver.pb.h"
#include "testcluster/server_errors.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// The feed of a feed row key (its bytes up to the sequence); false when
// the key is not one.
bool SimFeedOfKey(const std::string &key, std::string *feed);

// The status of a message row whose topic's meta row does not hold its
// feed (no such topic, another incarnation of it, or a feed it lacks).
constexpr int32_t kSimNoTopic = kNotFound;

// Takes the message row `key` with `families` put to `tablet` of stream
// table `table`, its document kept with its row time in the header as
// every fetch and scan serves it: its status (22 when the sequence is not the reserved
// "7fffffffffffffff", the row has not exactly one family or its document
// does not read; kSimNoTopic when its topic does not hold its feed), and
// on 0 its first offset.
int32_t TakeMessagePut(StreamFeeds *feeds, const SimTable &table, const SimTablet &tablet,
                       const std::string &key, const SimRow &families,
                       const fs::CompressedRow &descriptor,
                       int64_t *firstOffset);

// The rows of stream table `table` in [from, to) (an empty `to`: no end)
// for a scan: its ordinary rows and its message rows (as kept, their row
// times in their headers), the latter only when not older than the
// constraint's lowest time stamp. Only what one reply can carry is taken: once
// `maxRows` message rows or `maxBytes` of their keys and values are in,
// `*cut` is the key the rest starts at (empty when all were taken), and
// no row from there on is given.
std::map<std::string, SimRow> MessageRowsAndRows(const StreamFeeds &feeds, const SimTable &table,
                                                 const std::string &from, const std::string &to,
                                                 const fs::RowConstraint &constraint,
                                                 uint64_t maxRows, uint64_t maxBytes,
                                                 std::string *cut);

}  // namespace testcluster
}  // namespace tesk
