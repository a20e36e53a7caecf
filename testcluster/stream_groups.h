// The consumer groups of the simulated stream servers: per stream table
// and group, its members (listeners with the topics they subscribe to and
// the time they were last heard of) and, per topic, the partitions each
// member holds under a rising assign sequence. Members not heard of for
// the session time-out (on the library clock) leave the group at the next
// request. Groups joined through procedure 6 (the Java client's join)
// keep their members and generation apart. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

// What a topic's meta row says, as the stream server reads it.
struct SimTopicState {
  bool exists = false;
  int32_t uniq = 0;
  std::vector<int32_t> feeds;
};

// One topic's answer to a member: its partitions under `seq` (status 2:
// the topic is gone).
struct SimTopicAnswer {
  std::string topic;
  int32_t uniq = 0;
  int64_t seq = 0;
  std::vector<int32_t> feeds;
  int32_t status = 0;
};

class StreamGroups {
 public:
  // How the server finds a topic of a stream table and records who holds
  // which partition (the partition-assignment row).
  using TopicReader = std::function<SimTopicState(const SimFid &table, const std::string &topic)>;
  using AssignWriter = std::function<void(const SimFid &table, const std::string &topic,
                                          int32_t uniq, const std::string &group,
                                          const std::vector<std::string> &holders)>;
  void SetAccess(TopicReader reader, AssignWriter writer);
  // Members not heard of for this long leave (10000 ms unless set).
  void SetSessionTimeoutMs(int64_t ms);

  // A subscription request: the member's topic set changes and the
  // topics' partitions are dealt again; the answer lists the member's
  // partitions of every topic it named (all of its topics for a full
  // rediscovery).
  std::vector<SimTopicAnswer> Subscribe(const SimFid &table, const std::string &group,
                                        const std::string &listener,
                                        const std::vector<std::string> &subscribe,
                                        const std::vector<std::string> &unsubscribe,
                                        bool fullRediscovery);
  // A subscription heartbeat for one stream: false for a member the group
  // does not know; else the topics whose assignment the member has not
  // acknowledged yet.
  bool Heartbeat(const SimFid &table, const std::string &group, const std::string &listener,
                 std::vector<SimTopicAnswer> *updates);
  void Acknowledge(const SimFid &table, const std::string &group, const std::string &listener,
                   const std::string &topic, int64_t seq);

  // Procedure 6 and join heartbeats: a new member id; the group's
  // generation rises with every join and departure.
  std::string Join(const SimFid &table, const std::string &group);
  // False for an unknown member; `*generation` the group's.
  bool JoinHeartbeat(const SimFid &table, const std::string &group, const std::string &member,
                     int64_t *generation);

  // Members a group has now (tests).
  std::vector<std::string> Members(const SimFid &table, const std::string &group);

 private:
  struct Member {
    std::set<std::string> topics;
    int64_t lastSeenMs = 0;
    std::map<std::string, int64_t> acked;  // topic -> sequence
  };
  struct Assignment {
    int64_t seq = 0;
    int32_t uniq = 0;
    bool gone = false;
    std::map<std::string, std::vector<int32_t>> feeds;  // member -> partitions
  };
  struct Group {
    std::map<std::string, Member> members;
    std::map<std::string, Assignment> topics;
    int64_t lastSeq = 0;
  };
  struct Joined {
    std::map<std::string, int64_t> lastSeenMs;
    int64_t generation = 0;
    int64_t next = 1;
  };
  using Key = std::pair<SimFid, std::string>;

  void Expire(const Key &key, Group *group, int64_t now);
  // Deals the topic's partitions to its members again; a changed dealing
  // gets a new sequence.
  void Deal(const Key &key, Group *group, const std::string &topic);
  SimTopicAnswer AnswerFor(const Group &group, const std::string &topic,
                           const std::string &listener) const;

  std::mutex mutex_;
  std::map<Key, Group> groups_;
  std::map<Key, Joined> joins_;
  TopicReader reader_;
  AssignWriter writer_;
  int64_t sessionTimeoutMs_ = 10000;
};

}  // namespace testcluster
}  // namespace tesk
