// The fault switchboard of the simulated cluster: per program and procedure a
// scripted queue of outcomes that the served programs take one per call, and
// a log of every request received, so that a test can say what the next
// answers look like and then check what the client sent, in what order and
// how often. Nothing is random unless a test seeds it. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesk {
namespace testcluster {

// What the node does with one call.
enum class Fault {
  kAnswer,           // answer normally
  kDelay,            // answer normally after `delay_ms`
  kNoAnswer,         // never answer
  kCutFrame,         // write the first half of the reply frame, then close
  kGarbledBody,      // reply whose message is not a valid message
  kWrongCallId,      // reply with call id + `value` (0: an id no call has)
  kWrongSeqNo,       // reply with another sequence number
  kOldEpoch,         // reply carrying an epoch the connection no longer has
  kControlReply,     // error reply of program 1, procedure `value`
  kPeerIdChange,     // reply announcing another peer identity
  kCloseConnection,  // close the connection instead of answering
  kStatus,           // answer with reply status `value` (the program decides the rest)
};

struct Outcome {
  Fault fault = Fault::kAnswer;
  int32_t value = 0;
  // Wait before carrying the outcome out (any outcome, not only kDelay).
  uint32_t delay_ms = 0;
  // Nonzero: a served program's answer (and the outcome) waits until the
  // test calls ReleaseHold with this tag, as a held procedure's does.
  uint32_t hold = 0;

  static Outcome Answer() { return {}; }
  static Outcome Delay(uint32_t ms) { return {Fault::kDelay, 0, ms}; }
  static Outcome ControlReply(int32_t procedure) { return {Fault::kControlReply, procedure, 0}; }
  static Outcome Of(Fault fault) { return {fault, 0, 0}; }
  static Outcome Status(int32_t status) { return {Fault::kStatus, status, 0}; }
  static Outcome Held(uint32_t tag, Fault fault = Fault::kAnswer) { return {fault, 0, 0, tag}; }
};

const char *FaultName(Fault fault);

// One request as the node received it; the message bytes are kept opaque.
struct RequestRecord {
  uint64_t order = 0;  // position among all requests of the switchboard
  std::string node;    // name of the node that received it
  int32_t program = 0;
  uint16_t procedure = 0;
  std::string message;
  uint64_t bulk_bytes = 0;
  uint32_t call_id = 0;
  uint64_t seq_no = 0;
  uint32_t epoch = 0;
  bool secure = false;  // the call came encrypted
  uint32_t header_flags = 0;  // the header's flags (0x40: the message came in plain)
  uint32_t capabilities = 0;  // the capabilities the header announced
  Fault fault = Fault::kAnswer;  // the outcome the node applied
};

class Switchboard {
 public:
  using Key = std::pair<int32_t, uint16_t>;

  // Appends outcomes to the queue of (program, procedure).
  void Script(int32_t program, uint16_t procedure, const std::vector<Outcome> &outcomes);
  // The outcome used once the queue of (program, procedure) is empty
  // (answer normally unless set).
  void SetStanding(int32_t program, uint16_t procedure, const Outcome &outcome);
  // Every call the node named `node` receives gets `outcome`, before any
  // script or standing outcome: with kNoAnswer the node accepts connections
  // and calls and never answers. Until cleared (`ClearNode`) or Reset().
  void SetNodeOutcome(const std::string &node, const Outcome &outcome);
  void ClearNode(const std::string &node);
  // Appends `count` outcomes drawn from `choices` by a generator seeded with
  // `seed`: the same seed gives the same sequence.
  void ScriptSeeded(int32_t program, uint16_t procedure, uint32_t seed, size_t count,
                    const std::vector<Outcome> &choices);
  // Holds back the answers of (program, procedure): each such call is
  // served as it comes, and its answer waits until `Release` (or Reset()),
  // so a test decides when the client hears of it.
  void Hold(int32_t program, uint16_t procedure);
  void Release(int32_t program, uint16_t procedure);
  bool Holding(int32_t program, uint16_t procedure) const;
  // Lets the answers of the calls whose outcome was Held(tag) go (those to
  // come with that tag too, until Reset()).
  void ReleaseHold(uint32_t tag);
  bool HoldReleased(uint32_t tag) const;
  // Outcomes still queued for (program, procedure).
  size_t Pending(int32_t program, uint16_t procedure) const;

  // Called by the nodes for every request: records it and returns the
  // outcome to apply (taken from the queue).
  Outcome Take(RequestRecord record);

  std::vector<RequestRecord> Requests() const;
  std::vector<RequestRecord> Requests(int32_t program, uint16_t procedure) const;
  size_t Count(int32_t program, uint16_t procedure) const;
  // Waits until (program, procedure) has at least `count` requests or the
  // time is up; whether they arrived.
  bool WaitForRequests(int32_t program, uint16_t procedure, size_t count,
                       std::chrono::milliseconds limit) const;

  // Forgets scripts, standing outcomes and the log.
  void Reset();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<Key, std::vector<Outcome>> queues_;  // front first
  std::map<Key, Outcome> standing_;
  std::map<std::string, Outcome> nodes_;
  std::set<Key> held_;
  std::set<uint32_t> releasedHolds_;
  std::vector<RequestRecord> log_;
};

}  // namespace testcluster
}  // namespace tesk
