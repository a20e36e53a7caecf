// The stream server (program 37): message fetches of feed rows, feed
// statistics over key ranges, heartbeats, subscriptions and their
// acknowledgements, group joins, log-compaction events and producer ids.
// Requests are read with the cluster's own small wire code or the
// protocol's messages; rows stay opaque bytes except for the row time the
// server stamps into a message document it serves.
#pragma once

#include <functional>

#include "testcluster/program_module.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/stream_groups.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kStreamServerProgramId = 37;

// Lets the groups read topic meta rows and write partition-assignment rows
// of the tables.
void ConnectStreamGroups(StreamGroups *groups, TableModel *tables);
// What the meta row of `topic` in stream table `table` says.
SimTopicState TopicStateOf(const SimTable &table, const std::string &topic);

class StreamServerProgram : public ProgramModule {
 public:
  // Whether the node serving the program holds container `cid`.
  using ContainerHere = std::function<bool(uint32_t cid)>;
  // Tablets are found in `tables` (the stream tables' tablets); topics are
  // read from their meta rows there. Tablets of containers `here` denies
  // are refused with 19, as by a server that does not hold them (no
  // `here`: every container is held).
  StreamServerProgram(StreamFeeds *feeds, TableModel *tables, StreamGroups *groups,
                      ContainerHere here = nullptr);
  int32_t program_id() const override { return kStreamServerProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  // A group join carries its status in field 3.
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

 private:
  bool Fetch(const std::string &request, Answer *answer);
  bool FeedStat(const std::string &request, Answer *answer);
  // A log-compaction event: a topic's event is recorded in its statistics
  // row (stream_server_compaction.cpp).
  bool LogCompaction(const std::string &request, Answer *answer);
  // Group procedures (stream_server_groups.cpp).
  bool Heartbeat(const std::string &request, Answer *answer);
  bool Subscription(const std::string &request, Answer *answer);
  bool SubscriptionAck(const std::string &request, Answer *answer);
  bool JoinGroup(const std::string &request, Answer *answer);
  // The stream table of a tablet or of the table itself; false when
  // unknown.
  bool TableOfFid(const SimFid &fid, SimFid *table);
  // 0 when this node serves the stream of the table or tablet `fid`
  // (`*table` its table), 116 when no stream has it, 19 when another
  // node holds it.
  int32_t ServedStream(const SimFid &fid, SimFid *table);
  bool Here(uint32_t cid) const { return !here_ || here_(cid); }

  StreamFeeds *feeds_;
  TableModel *tables_;
  StreamGroups *groups_;
  ContainerHere here_;
};

}  // namespace testcluster
}  // namespace tesk
