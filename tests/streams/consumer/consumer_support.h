// Test support of the consumer: a stream table of the program's simulated
// cluster with topics, message batches written to it as a producer writes
// them (one document per batch, put to the table server, which numbers
// them), and consumers created, polled and closed through the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "streams/tolvan_client.h"
#include "streams/tolvan_config.h"
#include "testcluster/fs_namespace.h"

namespace tesk {

class ListenerImpl;
class ListenerResultSetFeed;

namespace testing_streams {

struct TestMessage {
  std::string key;
  std::string value;
  int64_t delta = 0;  // the message's time is the row time minus this
  std::vector<std::pair<std::string, std::string>> headers;
};

// One batch document ("m", "c", "t", "p") in the library's document form.
// `timestampType` 0 leaves "t" out; a `producerId` other than 0 adds it
// ("i") and the batch's sequence ("s"), by which the server stores a batch
// sent again only once.
std::string BatchDocument(const std::vector<TestMessage> &messages, int8_t timestampType,
                          const std::string &producer = "", int64_t producerId = 0,
                          int64_t seq = 0);
// `count` messages "k<first + i>" / "v<first + i>".
std::vector<TestMessage> NumberedMessages(int first, int count);

// A message a poll handed out.
struct Received {
  std::string stream;
  std::string topic;
  int32_t partition = 0;
  int64_t offset = 0;
  std::string key;
  std::string value;
  int64_t timestamp = 0;
  int32_t error = 0;  // a record with an error and no message
};

class TestStream {
 public:
  // A stream table named after the running test (with `suffix`).
  explicit TestStream(const std::string &suffix = "");
  ~TestStream();

  const std::string &path() const { return path_; }
  const testcluster::SimFid &fid() const { return fid_; }
  // "path:topic".
  std::string Topic(const std::string &topic) const { return path_ + ":" + topic; }
  // 0 or the creation's error; `*uniq` (may be null) the topic's
  // uniquifier.
  int CreateTopic(const std::string &topic, int32_t partitions, int32_t *uniq = nullptr);
  // Marks the topic's meta row deleted.
  int DeleteTopic(const std::string &topic);
  // The first row key of a partition (its feed's key prefix).
  std::string FeedKey(const std::string &topic, int32_t partition);
  // Puts one batch to a partition; its first offset.
  int64_t PutBatch(const std::string &topic, int32_t partition,
                   const std::vector<TestMessage> &messages, int64_t rowTime = 0);
  // Puts one message row of this document (made by whoever calls).
  int64_t PutDocument(const std::string &topic, int32_t partition, const std::string &document,
                      int64_t rowTime = 0);
  // Stores `document` as the topic's meta row family (the row must
  // exist); false when it does not.
  bool ReplaceTopicMeta(const std::string &topic, const std::string &document);
  // A second tablet from `splitKey` on in container `cid` (served by
  // another node when the container lives there).
  bool AddTablet(const std::string &splitKey, uint32_t cid);
  TolvanClient &client() { return *client_; }

 private:
  std::string path_;
  testcluster::SimFid fid_;
  int64_t batches_ = 0;  // the sequence of the batches put
  std::unique_ptr<TolvanClient> client_;
};

// A consumer of the engine with these settings (pairs of key and value)
// on top of "auto.offset.reset" "earliest".
ListenerImpl *NewConsumer(const std::vector<std::pair<std::string, std::string>> &settings = {});
// Closes and waits until every consumer of the process is destroyed.
void CloseConsumer(ListenerImpl *consumer);

// One poll (which also runs the consumer's queued subscription work):
// its messages are appended to `*got`; the poll's result.
int PollOnce(ListenerImpl *consumer, uint64_t timeoutMs, std::vector<Received> *got);
// Polls one message at a time until `wanted` messages came or `waitMs`
// of real time passed; records with errors are kept too.
std::vector<Received> PollMessages(ListenerImpl *consumer, size_t wanted, int64_t waitMs = 60000);
// A partition handle made from a full name.
std::unique_ptr<TolvanTopicFeed> Partition(const std::string &fullName, int32_t id);

}  // namespace testing_streams
}  // namespace tesk
