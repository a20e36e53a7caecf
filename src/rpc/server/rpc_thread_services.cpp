// Small services kept with the RPC threads: statistics in host memory, IPv4
// host-name resolution and the process memory probe.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/errno_text.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/server/rpc_thread_call.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

namespace {

// The counters are 64-bit values ordered by slot, procedure and counter. Four slots take 4 * 443 *
// 3 * 8 = 42528 bytes, which from offset 264 end at 42792, where the pool figures begin.
constexpr uint64_t kStatsCounterOffset = 264;
constexpr uint32_t kStatsProcedures = 443;
constexpr int kStatsCounters = 3;
// Pool figures of each slot: (in use, free, object size) of the call
// contexts, then of the call records.
constexpr uint64_t kCallContextFiguresOffset = 42792;
// Four slots with three 8-byte figures take 96 bytes, hence 42792 + 96; a change to the slot count
// shifts this offset too.
constexpr uint64_t kCallRecordFiguresOffset = 42888;
// The object sizes the statistics area reports for them.
constexpr uint64_t kCallContextSize = 2520;
constexpr uint64_t kCallRecordSize = 4608;

std::atomic<uint64_t *> g_stats_counters{nullptr};
std::atomic<uint64_t> g_stats_area{0};
std::atomic<TimeKeeperClock *> g_created_clock{nullptr};

}  // namespace

uint64_t RpcStatsAreaBytes() {
  return kCallRecordFiguresOffset + 24 * MAX_RPC_THREADS_PER_INSTANCE;
}

void SetRpcStatsArea(uint64_t address) {
  g_stats_area.store(address, std::memory_order_release);
  g_stats_counters.store(
      address ? reinterpret_cast<uint64_t *>(address + kStatsCounterOffset) : nullptr,
      std::memory_order_release);
}

void InitRpcStatsArea(uint64_t address) {
  SetRpcStatsArea(address);
  if (!GetTimeKeeperClock()) {
    TimeKeeperClock *expected = nullptr;
    auto *clock = new TimeKeeperClock();
    // Two threads can both find no clock and build one. The exchange succeeds for one of them,
    // which installs and starts its clock; the other deletes its own before anyone has seen it.
    if (g_created_clock.compare_exchange_strong(expected, clock)) {
      SetTimeKeeperClock(clock);
      StartTimeKeeper(clock);
    } else {
      delete clock;
    }
  }
}

void CountRpcStat(int slot, uint32_t procedure, int counter, uint64_t amount) {
  uint64_t *counters = g_stats_counters.load(std::memory_order_acquire);
  if (!counters || slot < 0 || slot >= MAX_RPC_THREADS_PER_INSTANCE ||
      procedure >= kStatsProcedures || counter < 0 || counter >= kStatsCounters) {
    return;
  }
  // Several threads count at once: relaxed atomic additions, no lock.
  auto add = [&](uint32_t row) {
    // Slot 1, procedure 2, counter 1 is element (1 * 443 + 2) * 3 + 1 = 1336.
    __atomic_fetch_add(&counters[(static_cast<uint64_t>(slot) * kStatsProcedures + row) *
                                     kStatsCounters + counter],
                       amount, __ATOMIC_RELAXED);
  };
  // Row 0 holds the slot's totals: a call of procedure 0 counts twice there.
  add(procedure);
  add(0);
}

bool ReadRpcStatTotals(uint64_t totals[3]) {
  const uint64_t *counters = g_stats_counters.load(std::memory_order_acquire);
  if (!counters) return false;
  for (int counter = 0; counter < kStatsCounters; ++counter) {
    totals[counter] = 0;
    for (int slot = 0; slot < MAX_RPC_THREADS_PER_INSTANCE; ++slot) {
      // Row 0 of a slot already sums its procedures, so the other 442 rows are not read. Counting
      // goes on meanwhile, so the three totals are not a snapshot of one moment.
      totals[counter] += __atomic_load_n(
          &counters[static_cast<uint64_t>(slot) * kStatsProcedures * kStatsCounters + counter],
          __ATOMIC_RELAXED);
    }
  }
  return true;
}

void CopyRpcSlabInfo() {
  const uint64_t area = g_stats_area.load(std::memory_order_acquire);
  if (!area) return;
  auto write = [area](uint64_t offset, uint64_t in_use, uint64_t free, uint64_t size) {
    auto *triple = reinterpret_cast<uint64_t *>(area + offset);
    triple[0] = in_use;
    triple[1] = free;
    triple[2] = size;
  };
  for (int slot = 0; slot < MAX_RPC_THREADS_PER_INSTANCE; ++slot) {
    const CallContextPoolStats contexts = GetCallContextPoolStats(0, slot);
    write(kCallContextFiguresOffset + 24 * slot, static_cast<uint64_t>(contexts.in_use),
          static_cast<uint64_t>(contexts.free), kCallContextSize);
    const RpcThreadCallPoolFigures records = GetRpcThreadCallPoolFigures(slot);
    // The subtraction is unsigned and relies on both figures having been read under one lock.
    write(kCallRecordFiguresOffset + 24 * slot, records.allocated - records.free, records.free,
          kCallRecordSize);
  }
}

int ResolveHostIpv4(const char *host, uint32_t *buffer, size_t size, int *count) {
  if (!host || !buffer || size == 0) return 0;
  *count = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With the protocol fixed, getaddrinfo does not repeat an address for each socket type.
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *results = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &results) != 0) return -1;
  // The size is in bytes: 10 bytes leave room for two addresses. Further addresses are dropped and
  // the result is still 0.
  size_t room = size / sizeof(uint32_t);
  for (addrinfo *entry = results; entry && room > 0; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    buffer[(*count)++] = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
    --room;
  }
  freeaddrinfo(results);
  return 0;
}

int ReadProcessMemoryUsage(const char *path, RpcProcessMemoryUsage *out) {
  out->VmData = 0;
  out->VmRSS = 0;
  FILE *file = fopen(path, "r");
  if (!file) {
    // Saved at once, because the calls that print the message may change errno.
    const int error = errno;
    fprintf(stderr, "Unable to open %s. %s, %d.", path, ErrnoToString(error), error);
    return error;
  }
  char line[1024];
  // Zero doubles as "not found yet": reading stops once both values are nonzero, while a field
  // that is absent or really 0 makes the loop run to the end of the file and stays 0.
  while ((out->VmData == 0 || out->VmRSS == 0) && fgets(line, sizeof line, file)) {
    char word[1024];
    unsigned long long value = 0;
    // A line "VmRSS:   5120 kB" gives the word "VmRSS:" and the value 5120, the unit being
    // ignored. Lines whose second item is not a number are skipped.
    if (sscanf(line, "%1023s%llu", word, &value) != 2) continue;
    if (strcmp(word, "VmData:") == 0) out->VmData = value;
    if (strcmp(word, "VmRSS:") == 0) out->VmRSS = value;
  }
  fclose(file);
  return 0;
}

int GetProcessMemoryUsage(RpcProcessMemoryUsage *out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getpid()));
  return ReadProcessMemoryUsage(path, out);
}

}  // namespace tesk
