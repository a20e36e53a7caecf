/*
 * Builds the statistics part of a heartbeat from two optional sources, the RPC counters and the
 * memory monitor, and adds the common fields when at least one of them contributed. The totals of
 * the previous report stay in base_, so the same object has to serve successive reports for the
 * differences to mean anything.
 */
#include "cidcache/heartbeat_stats.h"

#include "platform/clock_lease.h"
#include "platform/trace/gtrace.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

void SetMemoryAlarm(uint64_t residentKib, uint64_t thresholdKib,
                    fs::grix::FileServerHeartbeatStats *stats) {
  stats->set_memalarm(true);
  stats->set_rssmb(residentKib >> 10);
  stats->set_rssalarmmb(thresholdKib >> 10);
}

uint64_t CappedPercentage(uint64_t part, uint64_t whole) {
  if (whole == 0 || part >= whole) return 99;
  // The product is taken in 128 bits because part * 100 can pass 64 bits for large counters; 197
  // of 200 gives 98.
  const unsigned __int128 percent =
      static_cast<unsigned __int128>(part) * 100 / whole;
  return percent > 99 ? 99 : static_cast<uint64_t>(percent);
}

namespace {

void FillCommonFields(fs::grix::FileServerHeartbeatStats *stats) {
  stats->set_num1(0);
  stats->set_num2(0);
  stats->set_num3(0);
  const int64_t nanos = LeasedRealtimeNanos();
  fs::FileTimeMsg *now = stats->mutable_servertime();
  now->set_seconds(static_cast<uint32_t>(nanos / 1000000000));
  // Tenths of a millisecond within the second, 0 to 9999: 1234567890 ns gives 1 s and 2345.
  now->set_tenthmillis(static_cast<uint32_t>(nanos % 1000000000 / 100000));
  if (TraceDebugFlag()) stats->set_flag24(true);
}

}  // namespace

bool HeartbeatStats::Fill(MemoryMonitor *memory, fs::grix::FileServerHeartbeatStats *stats) {
  bool filled = false;
  uint64_t totals[3];
  if (ReadRpcStatTotals(totals)) {
    const uint64_t calls = totals[0] - base_[0];
    const uint64_t rejected = totals[2] - base_[2];
    stats->set_num4(calls);
    stats->set_num5(totals[1] - base_[1]);
    stats->set_num6(rejected);
    // The subtraction is unsigned, so more rejections than calls must give 0 here instead of
    // wrapping to a huge value.
    stats->set_num13(CappedPercentage(calls > rejected ? calls - rejected : 0, calls));
    stats->set_num29(totals[0]);
    stats->set_num42(totals[1]);
    stats->set_num43(totals[2]);
    for (int i = 0; i < 3; ++i) base_[i] = totals[i];
    filled = true;
  }
  if (memory && memory->MonitorOn()) {
    std::atomic<uint64_t> &counter = memory->HeartbeatCounter();
    // A check resets the counter to 0 and the increment below makes it 1, so the next check comes
    // 60 heartbeats later.
    if (counter.load() % kHeartbeatsPerMemoryCheck == 0) {
      memory->Check();
      counter.store(0);
    }
    counter.fetch_add(1);
    if (memory->AlarmRaised()) {
      SetMemoryAlarm(memory->LastResidentKib(), memory->Thresholds().alarmKib, stats);
    }
    filled = true;
  }
  if (filled) FillCommonFields(stats);
  return filled;
}

}  // namespace tesk
