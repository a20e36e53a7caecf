// The simulated table server's own reading of row documents: of a message
// row (one batch of a stream feed) the top-level fields the server acts
// on, the message count "c", the producer id "i" and batch sequence "s" of
// an idempotent producer and the producer-id expiry mark "expireIdProd";
// of any document an integer at a field path, for write conditions.
// Documents whose body is compressed are not read. And its own writing of
// the documents it stores: partition assignments, and the meta row and
// message rows of a change-data topic, whose values frame changed rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/stream_feeds.h"

namespace tesk {
namespace testcluster {

// False when the document does not read or has no message count.
bool ReadMessageFields(std::string_view document, SimMessageFields *out);

// One message of a message row: key, value and time delta as stored.
struct SimMessage {
  std::string key;
  std::string value;
  bool hasDelta = false;
  int64_t delta = 0;
  uint32_t deltaType = 0;  // the stored type of "d" (byte 4, short 5)
  int32_t headers = 0;
};
// The messages under "m", in order, and the row's time-stamp type "t"
// (-1 without one); false when the document does not read.
bool ReadMessages(std::string_view document, std::vector<SimMessage> *out, int32_t *type);

// The integer stored at the dotted `path` of a document (maps followed by
// name); false when the document does not read or holds none there.
bool ReadDocumentInteger(std::string_view document, const std::string &path, int64_t *out);

// A JSON family value that removes its family: an encoded document with a
// delete time and no fields.
bool IsFamilyDeleteDocument(std::string_view value);

// A message document as served: its row time (milliseconds) set in its
// header, replacing one the producer wrote.
std::string WithRowTime(std::string_view document, int64_t timeMs);

// What the stream server reads of a topic's meta row: the topic family's
// stored document holds the entry under "v".
struct SimTopicMeta {
  int64_t uniq = 0;
  bool deleted = false;
  std::vector<int32_t> feeds;
};
bool ReadTopicMeta(std::string_view familyDocument, SimTopicMeta *out);

// The stored document of a partition-assignment row's family: under "v",
// "nF" the partition count and "p" + three hex digits, per partition, the
// member holding it (in partition order).
// A partition nobody holds (an empty name) is left out.
std::string EncodeAssignDocument(const std::vector<std::string> &members);

// The stored document of a topic's log-compaction statistics row (family
// "partitionAssigns"): under "v", "lcStats" with "lcNumFeeds" and, per
// feed, a map named 0x03, "p" and three hex digits holding "lcFeedId",
// "lastLcTime", "lastLcCompactTime" and the byte "lcStatus".
struct SimLcFeed {
  int32_t feed = 0;
  int64_t lastTimeMs = 0;
  int64_t compactTimeMs = 0;
  int32_t status = 0;  // a LogCompactionStatus
};
std::string EncodeLcStatsDocument(const std::vector<SimLcFeed> &feeds);

// A message row's document as a producer writes it: under "m" each value
// (binary "v", time delta "d" 0), then the count "c".
std::string EncodeMessageBatch(const std::vector<std::string> &values);

// A change-data topic: the table its changes come from and that table's
// column families (with their JSON paths when it is a JSON table).
struct SimChangeFamily {
  int64_t id = 0;
  std::string name;
  std::string jsonPath;
};
struct SimChangeTopic {
  int64_t uniq = 0;
  int64_t updateSeq = 0;
  std::vector<int32_t> feeds;
  std::string sourceTable;
  bool json = false;
  std::vector<SimChangeFamily> families;
  int64_t version = 1;
};
// The stored document of its meta row's family: the entry under "v" with
// the tag that names the source table, its families and the change-data
// version.
std::string EncodeChangeTopicMeta(const SimChangeTopic &topic);

// One field of a changed document: its type (the document form's number:
// 1 null, 3 string, 7 long, 9 double, 13 time stamp, 15 binary) and its
// payload as stored (little-endian numbers).
struct SimField {
  std::string name;
  uint32_t type = 0;
  std::string payload;
};
// The family value of a JSON table's changed row: the fields under "v",
// each node created and updated at the row's time.
std::string EncodeChangedDocument(const std::vector<SimField> &fields);

// One message value of a change-data topic: the little-endian lengths of
// the serialised RawChangeData and of the row data, then both.
std::string FrameChangeRecord(const std::string &rawChangeData, const std::string &rowData);

}  // namespace testcluster
}  // namespace tesk
