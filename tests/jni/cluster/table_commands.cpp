// Tables and streams of the simulated table server, found by path:
// attributes set behind the client's back, replication, and what the
// server holds.
#include <optional>

#include "command_line.h"
#include "sim_paths.h"
#include "streams/row_keys.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/table_imports.h"

namespace tesk {
namespace jnitest {

namespace {

using testcluster::SimFid;
using testcluster::SimTable;

SimFid TableAt(Session &session, const Args &args) {
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) throw CommandError("no such table");
  return fid;
}

template <typename Fn>
void Edit(Session &session, const Args &args, Fn fn) {
  if (!session.Started().tables().WithTable(TableAt(session, args), fn)) {
    throw CommandError("not a table");
  }
}

// mark-json PATH, mark-stream PATH: the table becomes a JSON table or a
// stream table.
void MarkJson(Session &session, const Args &args, Reply *) {
  Edit(session, args, [](SimTable &t) { t.json = true; });
}

void MarkStream(Session &session, const Args &args, Reply *) {
  Edit(session, args, [](SimTable &t) { t.stream = true; });
}

// bulk-load PATH ON: the table carries the bulk-load attribute (its bulk
// loads import segments).
void BulkLoad(Session &session, const Args &args, Reply *) {
  testcluster::ImportsOf(session.Started().tables()).SetBulkLoad(TableAt(session, args),
                                                                 args.Flag(1));
}

// stored-family PATH KEY FAMILY: the bytes the server keeps for the family
// of the row and 1 when the server reads them as a family-delete document;
// none when it keeps nothing.
void StoredFamily(Session &session, const Args &args, Reply *reply) {
  const std::string row = args.Text(1);
  const auto family = static_cast<int32_t>(args.Int(2));
  std::optional<std::string> value;
  Edit(session, args, [&](SimTable &t) {
    auto found = t.rows.find(row);
    if (found == t.rows.end()) return;
    auto cell = found->second.find(family);
    if (cell != found->second.end()) value = cell->second;
  });
  if (value) {
    reply->Text(*value).Int(testcluster::IsFamilyDeleteDocument(*value));
  } else {
    reply->Null();
  }
}

// repl-time PATH KEY TIME DONE: the replication the server reports for the
// tablet holding the key.
void ReplTime(Session &session, const Args &args, Reply *) {
  const std::string key = args.Text(1);
  std::optional<SimFid> tablet;
  Edit(session, args, [&](SimTable &t) {
    for (const testcluster::SimTablet &each : t.tablets) {
      if (each.Holds(key)) tablet = each.fid;
    }
  });
  if (!tablet) throw CommandError("no tablet holds the key");
  session.Started().tables().replication().SetTabletReplTime(*tablet, args.Int(2), args.Flag(3));
}

// update-answers STATUS CODE ROW [STATUS CODE ROW ...]: the next
// update-and-get requests are answered in turn, one triple each: the reply
// status and, when it is 0, one row with that condition code and row status.
// Nothing is written.
void UpdateAnswers(Session &session, const Args &args, Reply *) {
  if (args.size() % 3 != 0) throw CommandError("triples of status, code and row status");
  std::vector<testcluster::TableModel::UpdateAnswer> answers;
  for (size_t i = 0; i < args.size(); i += 3) {
    testcluster::TableModel::UpdateAnswer answer;
    answer.status = static_cast<int32_t>(args.Int(i));
    if (answer.status == 0) {
      answer.rows.push_back({static_cast<int32_t>(args.Int(i + 1)),
                             static_cast<int32_t>(args.Int(i + 2))});
    }
    answers.push_back(answer);
  }
  session.Started().tables().ScriptUpdateAnswers(answers);
}

// move-tablet PATH KEY CID: the tablet holding the key moves into the
// container (a new fid).
void MoveTablet(Session &session, const Args &args, Reply *) {
  if (!session.Started().tables().Move(TableAt(session, args), args.Text(1),
                                       static_cast<uint32_t>(args.Int(2)))) {
    throw CommandError("no tablet holds the key");
  }
}

// tablets PATH: "cid.cinum.uniq" of each tablet in key order.
void Tablets(Session &session, const Args &args, Reply *reply) {
  Edit(session, args, [&](SimTable &t) {
    for (const testcluster::SimTablet &each : t.tablets) {
      reply->Text(std::to_string(each.fid.cid) + "." + std::to_string(each.fid.cinum) + "." +
                  std::to_string(each.fid.uniq));
    }
  });
}

// stream-messages PATH TOPIC: "<partition>/<offset> <key>=<value>
// h<headers>" of every message of the topic the stream holds, in feed order.
void StreamMessages(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  const std::string topic = args.Text(1);
  auto table = cluster.tables().Table(TableAt(session, args));
  if (!table) throw CommandError("not a table");
  for (const testcluster::SimTablet &tablet : table->tablets) {
    testcluster::SimFeedTablet feed;
    if (!cluster.stream_feeds().Find(tablet.fid.cid, tablet.fid.cinum, tablet.fid.uniq, &feed)) {
      continue;
    }
    for (const testcluster::SimFeedRow &row : feed.rows) {
      FeedRowKeyFields fields;
      int64_t first = 0;
      if (ParseFeedRowKeySeq(row.key, &fields, &first) != kSeqAssigned || fields.topic != topic ||
          row.families.empty()) {
        continue;
      }
      std::vector<testcluster::SimMessage> messages;
      int32_t type = 0;
      testcluster::ReadMessages(row.families[0].second, &messages, &type);
      for (size_t i = 0; i < messages.size(); ++i) {
        reply->Text(std::to_string(fields.feed) + "/" +
                    std::to_string(first + static_cast<int64_t>(i)) + " " + messages[i].key +
                    "=" + messages[i].value + " h" + std::to_string(messages[i].headers));
      }
    }
  }
}

}  // namespace

void AddTableCommands(CommandTable *table) {
  (*table)["mark-json"] = MarkJson;
  (*table)["mark-stream"] = MarkStream;
  (*table)["bulk-load"] = BulkLoad;
  (*table)["stored-family"] = StoredFamily;
  (*table)["repl-time"] = ReplTime;
  (*table)["update-answers"] = UpdateAnswers;
  (*table)["move-tablet"] = MoveTablet;
  (*table)["tablets"] = Tablets;
  (*table)["stream-messages"] = StreamMessages;
}

}  // namespace jnitest
}  // namespace tesk
