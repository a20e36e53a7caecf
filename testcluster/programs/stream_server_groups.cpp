// The consumer-group procedures of the simulated stream server: heartbeats
// (3), subscription requests (4) and their acknowledgements (5) and group
// joins (6), over the groups model, with topics read from their meta rows
// and partition-assignment rows written for the group listings. A request
// for a stream this server does not hold is refused: 116 for a tablet no
// stream has, 19 for one another node holds.
#include <cstdio>

#include "testcluster/programs/message_document.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kUnknownMember = kNotFound;

SimFid FromMsg(const fs::FidMsg &fid) { return SimFid{fid.cid(), fid.cinum(), fid.uniq()}; }

void ToMsg(const SimFid &fid, fs::FidMsg *msg) {
  msg->set_cid(fid.cid);
  msg->set_cinum(fid.cinum);
  msg->set_uniq(fid.uniq);
}

// Gives -1 for a family the table lacks. Both users below test for a negative id before they read
// or write a row.
int32_t FamilyIdOf(const SimTable &table, const std::string &name) {
  const fs::ColumnFamilyAttr *family = table.schema.FindFamily(name);
  return family != nullptr ? family->schfamily().id() : -1;
}

// The update number sent here is the one SubscriptionAck later hands back to the groups model. The
// new-topic flag is set only when true, so it is absent from the wire otherwise.
void FillTopic(const SimTopicAnswer &answer, fs::TopicSubscription *out) {
  out->set_topic(answer.topic);
  out->set_topicuniq(answer.uniq);
  out->set_updateseq(answer.seq);
  out->set_status(static_cast<uint32_t>(answer.status));
  if (answer.newTopic) out->set_newtopic(true);
  for (int32_t feed : answer.feeds) out->add_feedids(feed);
}

// Groups joined by procedure 6 are kept by group name alone.
const SimFid kJoinedGroups{};

}  // namespace

// Any missing piece (family, meta row, its value, or a value that does not parse) gives the
// default state. A deleted topic still gets its uniq and feeds filled in, so callers must test
// `exists` and not infer it from the other fields.
SimTopicState TopicStateOf(const SimTable &table, const std::string &topic) {
  SimTopicState state;
  const int32_t family = FamilyIdOf(table, "topicMeta");
  auto row = table.rows.find(std::string("\x03T") + topic);
  if (family < 0 || row == table.rows.end()) return state;
  auto value = row->second.find(family);
  SimTopicMeta meta;
  if (value == row->second.end() || !ReadTopicMeta(value->second, &meta)) return state;
  state.exists = !meta.deleted;
  state.uniq = static_cast<int32_t>(meta.uniq);
  state.feeds = meta.feeds;
  return state;
}

void ConnectStreamGroups(StreamGroups *groups, TableModel *tables) {
  // Both callbacks keep the bare `tables` pointer, so the table model must outlive the groups' use
  // of them. The first reads a topic's state, the second writes the holders of its partitions.
  groups->SetAccess(
      [tables](const SimFid &table, const std::string &topic) {
        // Declared outside the lambda so that the default state is returned when the lambda does
        // not run.
        SimTopicState state;
        tables->WithTable(table, [&](SimTable &t) { state = TopicStateOf(t, topic); });
        return state;
      },
      [tables](const SimFid &table, const std::string &topic, int32_t uniq,
               const std::string &group, const std::vector<std::string> &holders) {
        tables->WithTable(table, [&](SimTable &t) {
          const int32_t family = FamilyIdOf(t, "partitionAssigns");
          if (family < 0) return;
          char uniqText[16];
          // Eight hexadecimal digits, zero-padded: 255 gives 000000ff. The cast matches what %x
          // expects and turns a negative uniq into its two's complement digits.
          std::snprintf(uniqText, sizeof uniqText, "%08x", static_cast<unsigned>(uniq));
          // The literal is split because `a` is a hexadecimal digit: written as one piece, the
          // escape would swallow it and become the single byte 0x3a.
          const std::string key = std::string("\x03" "at") + topic + ":" + uniqText + "G" + group;
          t.SetFamily(key, family, EncodeAssignDocument(holders));
        });
      });
}

// Serves two kinds of heartbeat: one for a joined member, answered with its generation and join
// status, and one for a subscriber, answered per stream with topic updates. Failures travel in the
// answer, so every path returns true.
bool StreamServerProgram::Heartbeat(const std::string &request, Answer *answer) {
  fs::HeartbeatRequest in;
  fs::HeartbeatResponse out;
  if (!in.ParseFromString(request)) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  if (in.hbtype() == fs::HB_JOIN) {
    SimJoinState state;
    // No stream is checked here: the member is looked up under the same fixed key that JoinGroup
    // files it under.
    if (!groups_->JoinHeartbeat(kJoinedGroups, in.groupid(), in.listenerid(), in.generation(),
                                &state)) {
      answer->message = StatusOnly(kUnknownMember);
      return true;
    }
    fs::JoinGroupInfo *info = out.mutable_joininfo();
    info->set_status(static_cast<fs::JoinStatusCode>(state.status));
    info->set_generation(state.generation);
    out.set_status(0);
    answer->message = out.SerializeAsString();
    return true;
  }
  for (const fs::FidMsg &fid : in.streamfids()) {
    SimFid table;
    // Added before the checks, so a refused stream also has its entry, carrying its own status,
    // and the answer keeps the order of the request.
    fs::SubscriptionResponse *stream = out.add_subscriptions();
    *stream->mutable_fid() = fid;
    // The stream's heartbeats go to the server of its first tablet.
    SimFid meta = FromMsg(fid);
    // A table without tablets keeps the fid that was sent. Otherwise the container of the first
    // tablet decides below whether this node serves the stream.
    tables_->WithTable(meta, [&](SimTable &t) {
      if (!t.tablets.empty()) meta = t.tablets.front().fid;
    });
    const int32_t status = ServedStream(meta, &table);
    if (status != 0) {
      stream->set_status(status);
      continue;
    }
    std::vector<SimTopicAnswer> updates;
    // An unknown listener ends the whole request with a bare status, dropping entries already
    // built for earlier streams. A refused stream, by contrast, only skips itself.
    if (!groups_->Heartbeat(table, in.groupid(), in.listenerid(), &updates)) {
      answer->message = StatusOnly(kUnknownMember);
      return true;
    }
    stream->set_status(0);
    for (const SimTopicAnswer &update : updates) FillTopic(update, stream->add_topics());
  }
  // The overall status is 0 even if each stream was refused; the caller has to read the status of
  // each entry.
  out.set_status(0);
  answer->message = out.SerializeAsString();
  return true;
}

bool StreamServerProgram::Subscription(const std::string &request, Answer *answer) {
  fs::SubscriptionRequest in;
  fs::SubscriptionResponse out;
  SimFid table;
  if (!in.ParseFromString(request)) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  // A nonzero status enters the branch; on 0, `table` names the stream's table, which keys the
  // groups below.
  if (const int32_t status = ServedStream(FromMsg(in.tabletfid()), &table)) {
    answer->message = StatusOnly(status);
    return true;
  }
  const std::vector<std::string> subscribe(in.subscribetopics().begin(),
                                           in.subscribetopics().end());
  const std::vector<std::string> unsubscribe(in.unsubscribetopics().begin(),
                                             in.unsubscribetopics().end());
  // Both topic lists go to the groups model in one call, and its answers are returned in the order
  // it gives them.
  const std::vector<SimTopicAnswer> answers = groups_->Subscribe(
      table, in.groupid(), in.listenerid(), subscribe, unsubscribe, in.fullrediscovery());
  out.set_status(0);
  // Answers with the fid of the table, although the request named a tablet.
  ToMsg(table, out.mutable_fid());
  for (const SimTopicAnswer &topic : answers) FillTopic(topic, out.add_topics());
  answer->message = out.SerializeAsString();
  return true;
}

bool StreamServerProgram::SubscriptionAck(const std::string &request, Answer *answer) {
  fs::SubscriptionUpdateAck in;
  SimFid table;
  if (!in.ParseFromString(request)) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  if (const int32_t status = ServedStream(FromMsg(in.tabletfid()), &table)) {
    answer->message = StatusOnly(status);
    return true;
  }
  // Each topic is acknowledged by its own update number. An acknowledgement that lists no topics
  // changes nothing and is still answered with 0.
  for (const fs::TopicSubscription &topic : in.topics()) {
    groups_->Acknowledge(table, in.groupid(), in.listenerid(), topic.topic(), topic.updateseq());
  }
  answer->message = StatusOnly(0);
  return true;
}

// Unlike the other group procedures, failures are put in the error code of a full join response
// and not in a bare status message.
bool StreamServerProgram::JoinGroup(const std::string &request, Answer *answer) {
  fs::JoinGroupRequest in;
  fs::JoinGroupResponse out;
  SimFid table;
  if (!in.ParseFromString(request)) {
    out.set_errcode(kInvalid);
    answer->message = out.SerializeAsString();
    return true;
  }
  if (const int32_t status = ServedStream(FromMsg(in.metatabletfid()), &table)) {
    out.set_errcode(status);
    answer->message = out.SerializeAsString();
    return true;
  }
  out.set_status(fs::STATUS_OK);
  // The stream only decides whether this node may answer. The group is filed under the fixed key,
  // so joins through two streams with the same group id meet in one group, and the join branch of
  // Heartbeat finds the member without a stream.
  out.set_memberid(groups_->Join(kJoinedGroups, in.joindesc().groupid()));
  out.set_errcode(0);
  answer->message = out.SerializeAsString();
  return true;
}

}  // namespace testcluster
}  // namespace tesk
