/*
 * Keeps process-wide call counts in one static array indexed by CallCounter. Starting a call
 * raises the outstanding count in one to three pairs, and finishing it moves that count to
 * completed in the same pairs. Both steps choose the pairs through ForEachPair, so they agree as
 * long as they are given the same program and procedure. Each start needs exactly one matching
 * finish: an extra one would wrap the unsigned outstanding count below zero.
 */
#include "fs/client/rpc_counters.h"

namespace tesk {

namespace {

CounterPair counters[static_cast<int>(CallCounter::kCount)];

// Doubles as the array size, so it is one past the last valid index and must be tested for before
// indexing.
constexpr CallCounter kNone = CallCounter::kCount;

CallCounter ProgramPair(uint16_t program) {
  switch (program) {
    case 28: return CallCounter::kFileServer;
    case 38: return CallCounter::kGateway;
    default: return kNone;
  }
}

// Procedure numbers mean something only within their program: 22 is a read under 28 but a table
// schema call under 35. Paired labels such as 22 and 122 feed one counter.
CallCounter ProcedurePair(uint16_t program, uint16_t procedure) {
  switch (program) {
    case 28:
      switch (procedure) {
        case 1: return CallCounter::kGetattr;
        case 2: case 125: return CallCounter::kSetattr;
        case 11: return CallCounter::kCreate;
        case 13: return CallCounter::kUnlink;
        case 21: return CallCounter::kPathWalkPlus;
        case 22: case 122: return CallCounter::kRead;
        case 23: case 123: return CallCounter::kWrite;
        case 35: return CallCounter::kKvstoreScan;
        default: return kNone;
      }
    case 35:
      switch (procedure) {
        case 1: return CallCounter::kTablePut;
        case 2: return CallCounter::kTableScan;
        case 3: return CallCounter::kTableGet;
        case 4: return CallCounter::kTableIncrement;
        case 6: return CallCounter::kTableAppend;
        case 10: return CallCounter::kTableMultiGet;
        case 22: return CallCounter::kTableSchema;
        case 33: return CallCounter::kTableFamilyScan;
        default: return kNone;
      }
    case 37: return procedure == 1 ? CallCounter::kStream : kNone;
    case 38:
      switch (procedure) {
        case 16: return CallCounter::kGateway16;
        case 17: return CallCounter::kGateway17;
        case 19: return CallCounter::kGateway19;
        case 20: return CallCounter::kGateway20;
        default: return kNone;
      }
    case 39: return procedure == 1 ? CallCounter::kProgram39 : kNone;
    default: return kNone;
  }
}

// Program 28 with procedure 122 touches the total, file-server and read pairs. Program 35 with
// procedure 1 touches only the total and table-put pairs, since 35 has no program pair.
template <typename Fn>
void ForEachPair(uint16_t program, uint16_t procedure, Fn fn) {
  fn(counters[static_cast<int>(CallCounter::kTotal)]);
  const CallCounter byProgram = ProgramPair(program);
  if (byProgram != kNone) fn(counters[static_cast<int>(byProgram)]);
  const CallCounter byProcedure = ProcedurePair(program, procedure);
  if (byProcedure != kNone) fn(counters[static_cast<int>(byProcedure)]);
}

}  // namespace

CounterPair &RpcCounter(CallCounter which) { return counters[static_cast<int>(which)]; }

void RpcCounterInc(uint16_t program, uint16_t procedure) {
  ForEachPair(program, procedure, [](CounterPair &pair) {
    pair.outstanding.fetch_add(1, std::memory_order_relaxed);
  });
}

void RpcCounterDec(uint16_t program, uint16_t procedure) {
  ForEachPair(program, procedure, [](CounterPair &pair) {
    // Relaxed order keeps each count exact but does not tie the two together, so a reader may
    // briefly see a finishing call in neither count or in both.
    pair.outstanding.fetch_sub(1, std::memory_order_relaxed);
    pair.completed.fetch_add(1, std::memory_order_relaxed);
  });
}

}  // namespace tesk
