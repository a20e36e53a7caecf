// The consumer groups of the simulated stream servers: per stream table
// and group, its members (listeners with the topics they subscribe to and
// the time they were last heard of) and, per topic, what each member was
// last told to read under a rising sequence and which member owns each
// partition. A partition has one owner at a time: it moves to another
// member only once its owner acknowledged a sequence that no longer lists
// it, left the group or expired. Members not heard of for the session
// time-out (on the library clock) leave the group at the next request.
// Groups joined through procedure 6 (the Java client's join) keep their
// members and generation apart. The sequence rises across the groups of
// a server and, on a kept cluster, across restarts: a member's answer
// after a restart is newer than any it had before, as are the cursors it
// commits under it. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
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
// the topic is gone). `newTopic`: the topic was made (or made again) after
// the member subscribed to it, so all of its messages are new to it.
struct SimTopicAnswer {
  std::string topic;
  int32_t uniq = 0;
  int64_t seq = 0;
  std::vector<int32_t> feeds;
  int32_t status = 0;
  bool newTopic = false;
};

// A join heartbeat's answer: a join status code and the group's
// generation.
struct SimJoinState {
  int32_t status = 0;
  int64_t generation = 0;
};

class SimStore;

class StreamGroups {
 public:
  // Keeps the sequence in `store` and takes it up again (before the
  // servers start); members are not kept.
  void Persist(SimStore *store);

  // How the server finds a topic of a stream table and records who holds
  // which partition (the partition-assignment row; an empty name for a
  // partition nobody holds yet).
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
  // rediscovery). A topic the member leaves frees its partitions at once:
  // the member stopped reading them before it asked.
  std::vector<SimTopicAnswer> Subscribe(const SimFid &table, const std::string &group,
                                        const std::string &listener,
                                        const std::vector<std::string> &subscribe,
                                        const std::vector<std::string> &unsubscribe,
                                        bool fullRediscovery);
  // A subscription heartbeat for one stream: false for a member the group
  // does not know; else the topics whose answer the member has not
  // acknowledged yet.
  bool Heartbeat(const SimFid &table, const std::string &group, const std::string &listener,
                 std::vector<SimTopicAnswer> *updates);
  // The member applied its answer of `seq`: partitions that answer no
  // longer lists are free for the others.
  void Acknowledge(const SimFid &table, const std::string &group, const std::string &listener,
                   const std::string &topic, int64_t seq);

  // Procedure 6 and join heartbeats: a new member id; the group's
  // generation rises with every join and departure.
  std::string Join(const SimFid &table, const std::string &group);
  // False for an unknown member. Else a scripted status when one is left,
  // or LEADER_ELECTED for a member behind the group's generation,
  // ILLEGAL_GENERATION for one ahead of it, MEMBER_RUNNING otherwise.
  bool JoinHeartbeat(const SimFid &table, const std::string &group, const std::string &member,
                     int64_t generation, SimJoinState *state);
  // The next join heartbeats of known members answer these join status
  // codes, one each, with the group's generation.
  void ScriptJoinStatuses(const std::vector<int32_t> &statuses);

  // Members a group has now (tests).
  std::vector<std::string> Members(const SimFid &table, const std::string &group);
  // Per partition of a topic, its owner ("" for none) (tests).
  std::map<int32_t, std::string> Owners(const SimFid &table, const std::string &group,
                                        const std::string &topic);

 private:
  struct Member {
    std::set<std::string> topics;
    int64_t lastSeenMs = 0;
  };
  // What one member was last told of a topic, and the newest answer it
  // acknowledged; `newTopicSeq`: the first answer after the topic was made
  // while the member read it (it says "new topic" until acknowledged).
  struct Told {
    int64_t seq = 0;
    std::vector<int32_t> feeds;
    int64_t acked = 0;
    int64_t newTopicSeq = 0;
  };
  // Who may read a partition: while `releaseSeq` is 0 the owner holds it;
  // else it was told at that sequence to stop and the partition is free
  // once the owner acknowledges it.
  struct Owner {
    std::string member;
    int64_t releaseSeq = 0;
  };
  struct Assignment {
    int32_t uniq = 0;
    bool gone = false;
    std::map<std::string, Told> told;  // by member
    std::map<int32_t, Owner> owners;   // by partition
    std::vector<std::string> written;  // the assignment row as last written
  };
  struct Group {
    std::map<std::string, Member> members;
    std::map<std::string, Assignment> topics;
  };
  struct Joined {
    std::map<std::string, int64_t> lastSeenMs;
    int64_t generation = 0;
    int64_t next = 1;
  };
  using Key = std::pair<SimFid, std::string>;

  void Expire(const Key &key, Group *group, int64_t now);
  // Takes the member out: its partitions of every topic are free.
  void Drop(const Key &key, Group *group, const std::string &listener);
  // Deals the topic's partitions to its members again: each member is
  // told its share less what another member still holds; a changed answer
  // gets a new sequence.
  void Deal(const Key &key, Group *group, const std::string &topic);
  SimTopicAnswer AnswerFor(const Group &group, const std::string &topic,
                           const std::string &listener) const;
  int64_t NextSeqLocked();

  std::mutex mutex_;
  std::map<Key, Group> groups_;
  std::map<Key, Joined> joins_;
  std::deque<int32_t> joinStatuses_;
  TopicReader reader_;
  AssignWriter writer_;
  int64_t sessionTimeoutMs_ = 10000;
  int64_t lastSeq_ = 0;
  SimStore *store_ = nullptr;  // null: memory only
};

}  // namespace testcluster
}  // namespace tesk
