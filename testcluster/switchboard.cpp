/*
 * Decides how the simulated nodes answer each call and keeps the log of what they received. Tests
 * load outcomes under a (program, procedure) pair or a node name; the nodes pass each request to
 * Take, which picks the outcome, logs the request and wakes tests blocked in WaitForRequests. One
 * mutex guards all of this state and is not recursive, so ScriptSeeded and Count, which go through
 * another public method, take no lock themselves.
 */
#include "testcluster/switchboard.h"

#include <random>

namespace tesk {
namespace testcluster {

const char *FaultName(Fault fault) {
  switch (fault) {
    case Fault::kAnswer: return "answer";
    case Fault::kDelay: return "delay";
    case Fault::kNoAnswer: return "no answer";
    case Fault::kCutFrame: return "cut frame";
    case Fault::kGarbledBody: return "garbled body";
    case Fault::kWrongCallId: return "wrong call id";
    case Fault::kWrongSeqNo: return "wrong sequence number";
    case Fault::kOldEpoch: return "old epoch";
    case Fault::kControlReply: return "control reply";
    case Fault::kPeerIdChange: return "peer id change";
    case Fault::kCloseConnection: return "close connection";
    case Fault::kStatus: return "status";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new fault has no name.
  return "unknown";
}

void Switchboard::Script(int32_t program, uint16_t procedure,
                         const std::vector<Outcome> &outcomes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto &queue = queues_[Key(program, procedure)];
  queue.insert(queue.end(), outcomes.begin(), outcomes.end());
}

void Switchboard::SetStanding(int32_t program, uint16_t procedure, const Outcome &outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[Key(program, procedure)] = outcome;
}

void Switchboard::ScriptSeeded(int32_t program, uint16_t procedure, uint32_t seed, size_t count,
                               const std::vector<Outcome> &choices) {
  // An empty list would make the modulo below divide by zero.
  if (choices.empty()) return;
  std::mt19937 generator(seed);
  std::vector<Outcome> drawn;
  drawn.reserve(count);
  // The standard fixes the output of mt19937, and the plain modulo keeps the draw the same on
  // every platform: with three choices, an output of 7 picks index 1.
  for (size_t i = 0; i < count; ++i) drawn.push_back(choices[generator() % choices.size()]);
  Script(program, procedure, drawn);
}

size_t Switchboard::Pending(int32_t program, uint16_t procedure) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = queues_.find(Key(program, procedure));
  return found == queues_.end() ? 0 : found->second.size();
}

void Switchboard::SetNodeOutcome(const std::string &node, const Outcome &outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_[node] = outcome;
}

void Switchboard::ClearNode(const std::string &node) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.erase(node);
}

void Switchboard::Hold(int32_t program, uint16_t procedure) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds do not nest: the set keeps a pair once, so a single Release undoes any number of Hold
  // calls.
  held_.insert(Key(program, procedure));
}

void Switchboard::Release(int32_t program, uint16_t procedure) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is notified here, so whoever keeps an answer back has to ask Holding again to learn of
  // the release.
  held_.erase(Key(program, procedure));
}

bool Switchboard::Holding(int32_t program, uint16_t procedure) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.count(Key(program, procedure)) != 0;
}

void Switchboard::ReleaseHold(uint32_t tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  releasedHolds_.insert(tag);
}

bool Switchboard::HoldReleased(uint32_t tag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releasedHolds_.count(tag) != 0;
}

Outcome Switchboard::Take(RequestRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key(record.program, record.procedure);
  Outcome outcome;
  auto queue = queues_.find(key);
  // A node's outcome leaves the script untouched: with two outcomes queued, Pending still gives 2
  // after such a call, and they apply once the node is cleared.
  if (auto node = nodes_.find(record.node); node != nodes_.end()) {
    outcome = node->second;
  } else if (queue != queues_.end() && !queue->second.empty()) {
    outcome = queue->second.front();
    queue->second.erase(queue->second.begin());
  } else if (auto standing = standing_.find(key); standing != standing_.end()) {
    outcome = standing->second;
  }
  // Numbered before the append, so the first request gets 0 and order equals the index in the log;
  // numbering restarts after Reset.
  record.order = log_.size();
  record.fault = outcome.fault;
  log_.push_back(std::move(record));
  arrived_.notify_all();
  return outcome;
}

std::vector<RequestRecord> Switchboard::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<RequestRecord> Switchboard::Requests(int32_t program, uint16_t procedure) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RequestRecord> out;
  for (const auto &record : log_) {
    if (record.program == program && record.procedure == procedure) out.push_back(record);
  }
  return out;
}

size_t Switchboard::Count(int32_t program, uint16_t procedure) const {
  return Requests(program, procedure).size();
}

bool Switchboard::WaitForRequests(int32_t program, uint16_t procedure, size_t count,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate recounts the whole log under the lock, so requests logged before the wait count
  // too, and a count of 0 returns at once.
  return arrived_.wait_for(lock, limit, [&] {
    size_t seen = 0;
    for (const auto &record : log_) {
      if (record.program == program && record.procedure == procedure) ++seen;
    }
    return seen >= count;
  });
}

void Switchboard::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_.clear();
  standing_.clear();
  nodes_.clear();
  held_.clear();
  // A tag released earlier holds again after this, until the next ReleaseHold.
  releasedHolds_.clear();
  log_.clear();
}

}  // namespace testcluster
}  // namespace tesk
