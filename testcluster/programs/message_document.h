// The simulated table server's own reading of row documents: of a message
// row (one batch of a stream feed) the top-level fields the server acts
// on, the message count "c", the producer id "i" and batch sequence "s" of
// an idempotent producer and the producer-id expiry mark "expireIdProd";
// of any document an integer at a field path, for write conditions.
// Documents whose body is compressed are not read.
#pragma once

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
std::string EncodeAssignDocument(const std::vector<std::string> &members);

}  // namespace testcluster
}  // namespace tesk
