// The simulated stream and group servers: scripted join statuses, and
// change-data topics written as a table's change log would write them, by
// the cluster's own document writer.
#include <cstdio>

#include "command_line.h"
#include "dbserver.pb.h"
#include "sim_paths.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/programs/table_server_messages.h"

namespace tesk {
namespace jnitest {

namespace {

using testcluster::SimFid;
using testcluster::SimTable;

SimFid PathFid(Session &session, const std::string &path) {
  SimFid fid;
  if (!SimFidOf(session, path, &fid)) throw CommandError("no such table " + path);
  return fid;
}

// The id of the family named `name` of the table, or -1.
int32_t FamilyNamed(const SimTable &table, const std::string &name) {
  for (const fs::ColumnFamilyAttr &family : table.schema.families) {
    if (family.schfamily().name() == name) return static_cast<int32_t>(family.schfamily().id());
  }
  return -1;
}

// The stored meta document of `topic` of stream table `t` (its
// "topicMeta" family of row 0x03 "T" and the topic's name), or null.
std::string *TopicMetaDocument(SimTable &t, const std::string &topic) {
  auto row = t.rows.find(std::string("\x03T") + topic);
  if (row == t.rows.end()) return nullptr;
  auto value = row->second.find(FamilyNamed(t, "topicMeta"));
  return value == row->second.end() ? nullptr : &value->second;
}

// join-statuses STATUS...: the next join heartbeats answer these join
// status codes, one each.
void JoinStatuses(Session &session, const Args &args, Reply *) {
  std::vector<int32_t> statuses;
  for (size_t i = 0; i < args.size(); ++i) statuses.push_back(static_cast<int32_t>(args.Int(i)));
  session.Started().stream_groups().ScriptJoinStatuses(statuses);
}

// change-topic STREAM TOPIC SOURCE: the existing topic becomes the change
// log of table SOURCE, its families those of the table's schema.
void ChangeTopic(Session &session, const Args &args, Reply *) {
  testcluster::Cluster &cluster = session.Started();
  const SimFid stream = PathFid(session, args.Text(0)), source = PathFid(session, args.Text(2));
  const std::string topic = args.Text(1);
  testcluster::SimChangeTopic change;
  change.updateSeq = 100;
  change.sourceTable = args.Text(2);
  if (!cluster.tables().WithTable(source, [&](SimTable &t) {
        for (const fs::ColumnFamilyAttr &family : t.schema.families) {
          change.families.push_back(
              {static_cast<int64_t>(family.schfamily().id()), family.schfamily().name(), ""});
        }
      })) {
    throw CommandError("the source is not a table");
  }
  bool replaced = false;
  cluster.tables().WithTable(stream, [&](SimTable &t) {
    std::string *stored = TopicMetaDocument(t, topic);
    testcluster::SimTopicMeta meta;
    if (stored == nullptr || !testcluster::ReadTopicMeta(*stored, &meta)) return;
    change.uniq = meta.uniq;
    change.feeds = meta.feeds;
    *stored = testcluster::EncodeChangeTopicMeta(change);
    replaced = true;
  });
  if (!replaced) throw CommandError("no such topic " + topic);
}

// One change record of row `key` of `source` at `time`: the row's live
// cells, family by family, or a deletion when it has none.
std::string ChangeRecord(testcluster::Cluster &cluster, const SimFid &source,
                         const std::string &key, int64_t time) {
  const testcluster::SimCells cells = cluster.tables().LiveCells(source, key);
  fs::RawChangeData raw;
  raw.set_isjson(false);
  fs::CompressedRow *row = raw.mutable_crow();
  std::string data = key;
  for (size_t begin = 0; begin < cells.size();) {
    size_t end = begin;
    while (end < cells.size() && cells[end].family == cells[begin].family) ++end;
    const std::string family = testcluster::WriteCellStream(cells, begin, end);
    fs::FamilyValueIndex *index = row->add_familyindexes();
    index->set_familyid(static_cast<uint32_t>(cells[begin].family));
    index->set_valuelen(static_cast<uint32_t>(family.size()));
    data += family;
    begin = end;
  }
  row->set_deleterow(cells.empty());
  row->set_keylen(static_cast<uint32_t>(key.size()));
  row->set_rowlen(static_cast<uint32_t>(data.size()));
  row->set_timestamp(static_cast<uint64_t>(time));
  return testcluster::FrameChangeRecord(raw.SerializeAsString(), data);
}

// change-rows STREAM TOPIC PARTITION SOURCE TIME KEY...: one message row
// of the topic's partition holding a change record of each row of SOURCE
// named, stamped TIME: its first offset.
void ChangeRows(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  const SimFid stream = PathFid(session, args.Text(0)), source = PathFid(session, args.Text(3));
  const std::string topic = args.Text(1);
  const int64_t time = args.Int(4);
  std::vector<std::string> values;
  for (const std::string &key : args.Texts(5)) {
    values.push_back(ChangeRecord(cluster, source, key, time));
  }
  const std::string document = testcluster::EncodeMessageBatch(values);
  int32_t status = 2;
  int64_t first = -1;
  cluster.tables().WithTable(stream, [&](SimTable &t) {
    const std::string *stored = TopicMetaDocument(t, topic);
    testcluster::SimTopicMeta meta;
    if (stored == nullptr || !testcluster::ReadTopicMeta(*stored, &meta)) return;
    char feed[64];
    std::snprintf(feed, sizeof feed, "%03xt", static_cast<unsigned>(args.Int(2)));
    char uniq[16];
    std::snprintf(uniq, sizeof uniq, ":%08x", static_cast<unsigned>(meta.uniq));
    const std::string key = std::string("\x03p") + feed + topic + uniq + "7fffffffffffffff";
    fs::CompressedRow descriptor;
    descriptor.set_timestamp(static_cast<uint64_t>(time));
    // Message rows go to the stream's family "default" (its first when
    // its creator made none of that name).
    const int32_t named = FamilyNamed(t, "default");
    const int32_t messages = named >= 0 ? named : testcluster::kSimDefaultFamilyId;
    for (const testcluster::SimTablet &tablet : t.tablets) {
      if (!tablet.Holds(key)) continue;
      status = testcluster::TakeMessagePut(&cluster.stream_feeds(), t, tablet, key,
                                           {{messages, document}}, descriptor, &first);
    }
  });
  if (status != 0) throw CommandError("the change rows were refused: " + std::to_string(status));
  reply->Int(first);
}

}  // namespace

void AddStreamCommands(CommandTable *table) {
  (*table)["join-statuses"] = JoinStatuses;
  (*table)["change-topic"] = ChangeTopic;
  (*table)["change-rows"] = ChangeRows;
}

}  // namespace jnitest
}  // namespace tesk
