// Change-data topics end to end: the simulated cluster stores a topic whose
// meta row names its source table and whose messages frame changed rows,
// all written by its own code; a consumer of the public header polls them
// and Python's json, base64 and datetime check each change record's text
// against what the change says it must be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "support/python_oracle.h"
#include "tesk/streams.h"
#include "testcluster/programs/message_document.h"

namespace tesk {
namespace {

using testcluster::SimField;
using testing::RunPython;
using testing::TempDir;
using testing::ToHex;
using testing_streams::TestStream;

// One changed row as the source table's server sends it: a deletion, a
// change without column families, or (JSON tables) a first copy of a
// document in family 2. A change without `timed` carries no row time; a
// deletion then is no delete record.
struct Change {
  std::string key;
  bool deleted = false;
  int64_t time = 0;
  std::vector<SimField> document;
  bool timed = true;
};

std::string ChangeValue(const Change &change, bool json) {
  fs::RawChangeData raw;
  raw.set_isjson(json);
  fs::CompressedRow *row = raw.mutable_crow();
  std::string data = change.key;
  if (!change.document.empty()) {
    raw.set_flag3(true);  // copied from the table as it was
    const std::string family = testcluster::EncodeChangedDocument(change.document);
    fs::FamilyValueIndex *index = row->add_familyindexes();
    index->set_familyid(2);
    index->set_valuelen(static_cast<uint32_t>(family.size()));
    data += family;
  }
  row->set_keylen(static_cast<uint32_t>(change.key.size()));
  row->set_rowlen(static_cast<uint32_t>(data.size()));
  if (change.timed) row->set_timestamp(static_cast<uint64_t>(change.time));
  row->set_deleterow(change.deleted);
  return testcluster::FrameChangeRecord(raw.SerializeAsString(), data);
}

std::string LittleEndian(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string DoubleBytes(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return LittleEndian(bits);
}

// Argument 1: the texts read, one hex line each. Argument 2: each change
// as "kind,key hex,deleted,time[,name:type:payload hex...]". Python makes
// the record each change must give and prints one verdict a line.
constexpr char kCheck[] = R"PY(
import base64, datetime, json, struct, sys
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)

def value(kind, payload):
    if kind == 1: return None
    if kind == 3: return payload.decode('utf-8')
    if kind == 7: return {'$numberLong': struct.unpack('<q', payload)[0]}
    if kind == 9: return struct.unpack('<d', payload)[0]
    if kind == 13:
        when = EPOCH + datetime.timedelta(milliseconds=struct.unpack('<q', payload)[0])
        return {'$date': when.strftime('%Y-%m-%dT%H:%M:%S.') + '%03dZ' % (when.microsecond // 1000)}
    if kind == 15: return {'$binary': base64.b64encode(payload).decode('ascii')}
    raise ValueError(kind)

texts = [bytes.fromhex(line).decode('utf-8') for line in open(sys.argv[1]).read().split()]
changes = [line.split(',') for line in open(sys.argv[2]).read().split()]
for text, change in zip(texts, changes):
    kind, key_hex, deleted, time = change[:4]
    fields = [field.split(':') for field in change[4:]]
    key = bytes.fromhex(key_hex)
    if not key:
        key_value = ''
    elif kind == 'binary':
        key_value = {'$binary': base64.b64encode(key).decode('ascii')}
    elif key[0] == 3:
        key_value = key[1:].decode('utf-8')
    else:
        key_value = {'$binary': base64.b64encode(key[1:]).decode('ascii')}
    want = {'_id': key_value, '$opTime': int(time)}
    if deleted == '1':
        want['$opType'] = '$RECORD_DELETE'
    elif fields:
        want['$opType'] = '$RECORD_INSERT'
        want['$$document'] = {'cf': {name: value(int(t), bytes.fromhex(p)) for name, t, p in fields}}
    else:
        want['$opType'] = '$RECORD_UPDATE'
        want['$mutations'] = []
    order = ['_id', '$opType', '$opTime'] + [n for n in ('$$document', '$mutations') if n in want]
    names = [name for name, _ in json.loads(text, object_pairs_hook=lambda pairs: pairs)]
    got = json.loads(text)
    ok = names == order and got == want
    print('ok' if ok else 'bad %s wanted %s' % (text, json.dumps(want)))
)PY";

TEST(ChangeTopicTest, ChangeRecordsReadBackAsTheirChangesSay) {
  TestStream stream;
  struct Topic {
    const char *name;
    bool json;
    std::vector<Change> changes;
  };
  const int64_t t0 = 1700000000000;
  // Binary tables: the RFC 4648 vectors as keys, and a row whose change
  // holds no column family at all. JSON tables: a string key with every
  // byte JSON escapes, a binary one, and a document copied whole with
  // values of each kind (a time stamp 1 ms before 1970 among them).
  std::vector<Topic> topics = {
      {"bin", false, {}},
      {"doc", true,
       {{std::string("\x03") + "quote\" back\\ \b\f\n\r\t end", true, t0 + 7, {}},
        {std::string("\x0f") + std::string("\x00\xff\x10", 3), true, t0 + 8, {}},
        {"", true, t0 + 9, {}},
        {"\x03row",
         false,
         t0 + 10,
         {{"long", 7, LittleEndian(static_cast<uint64_t>(-42))},
          {"none", 1, ""},
          {"ratio", 9, DoubleBytes(0.1)},
          {"raw", 15, std::string("\x00\x01\xfe", 3)},
          {"text", 3, "tab\there \"q\""},
          {"when", 13, LittleEndian(static_cast<uint64_t>(-1))},
          {"later", 13, LittleEndian(static_cast<uint64_t>(t0 + 123))}}}}},
  };
  int64_t time = t0;
  for (const char *key : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    topics[0].changes.push_back({key, true, time++, {}});
  }
  topics[0].changes.push_back({"row", false, time++, {}});
  // A whole-row delete without its time reads as a change of no cells.
  topics[0].changes.push_back({"untimed", true, 0, {}, false});

  size_t total = 0;
  std::string described;
  for (const Topic &topic : topics) {
    int32_t uniq = 0;
    ASSERT_EQ(stream.CreateTopic(topic.name, 1, &uniq), 0);
    testcluster::SimChangeTopic meta;
    meta.uniq = uniq;
    meta.updateSeq = 100;
    meta.feeds = {0};
    meta.sourceTable = std::string("/source/") + topic.name;
    meta.json = topic.json;
    meta.families = {{1, "default", ""}, {2, "cf", topic.json ? "cf" : ""}};
    ASSERT_TRUE(stream.ReplaceTopicMeta(topic.name, testcluster::EncodeChangeTopicMeta(meta)));
    std::vector<std::string> values;
    for (const Change &change : topic.changes) {
      values.push_back(ChangeValue(change, topic.json));
      described += std::string(topic.json ? "json" : "binary") + "," + ToHex(change.key) + "," +
                   (change.deleted && change.timed ? "1" : "0") + "," +
                   std::to_string(change.timed ? change.time : 0);
      for (const SimField &field : change.document) {
        described +=
            "," + field.name + ":" + std::to_string(field.type) + ":" + ToHex(field.payload);
      }
      described += "\n";
    }
    ASSERT_GE(stream.PutDocument(topic.name, 0, testcluster::EncodeMessageBatch(values)), 0);
    total += topic.changes.size();
  }

  // Read through the public header, as an application polls.
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  ASSERT_EQ(streams_config_set(config, "enable.auto.commit", "false"), 0);
  ASSERT_EQ(streams_config_set(config, "auto.offset.reset", "earliest"), 0);
  streams_consumer_t consumer = nullptr;
  ASSERT_EQ(streams_consumer_create(config, &consumer), 0);
  ASSERT_EQ(streams_config_destroy(config), 0);
  std::string texts;
  for (const Topic &topic : topics) {
    streams_topic_partition_t partition = nullptr;
    ASSERT_EQ(streams_topic_partition_create(stream.Topic(topic.name).c_str(), 0, &partition), 0);
    ASSERT_EQ(streams_consumer_assign_partitions(consumer, &partition, 1), 0);
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (got < topic.changes.size() && std::chrono::steady_clock::now() < until) {
      streams_consumer_record_t *records = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(streams_consumer_poll(consumer, 100, &records, &count), 0);
      for (uint32_t r = 0; r < count; ++r) {
        int32_t error = -1;
        uint32_t messages = 0;
        EXPECT_EQ(streams_consumer_record_get_error(records[r], &error), 0);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
        for (uint32_t m = 0; m < messages; ++m, ++got) {
          int64_t offset = -1;
          void *value = nullptr;
          uint32_t size = 0;
          EXPECT_EQ(streams_msg_get_offset(records[r], m, &offset), 0);
          EXPECT_EQ(offset, static_cast<int64_t>(got));
          EXPECT_EQ(streams_msg_get_value(records[r], m, &value, &size), 0);
          texts += ToHex(std::string(static_cast<const char *>(value), size)) + "\n";
        }
        EXPECT_EQ(streams_consumer_record_destroy(records[r]), 0);
      }
    }
    ASSERT_EQ(got, topic.changes.size()) << topic.name;
    ASSERT_EQ(streams_consumer_unassign_partitions(consumer, &partition, 1), 0);
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
  EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));

  TempDir dir;
  dir.Write("texts", texts);
  dir.Write("changes", described);
  int status = -1;
  const std::string verdicts =
      RunPython(kCheck, {dir.File("texts"), dir.File("changes")}, &status);
  EXPECT_EQ(status, 0) << verdicts;
  std::string expected;
  for (size_t i = 0; i < total; ++i) expected += "ok\n";
  EXPECT_EQ(verdicts, expected);
}

}  // namespace
}  // namespace tesk
