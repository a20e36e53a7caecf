#include "cidcache/heartbeat_stats.h"

#include "rpc/server/rpc_threads.h"

namespace tesk {

bool HeartbeatStats::Fill(MemoryMonitor *memory, fs::grix::FileServerHeartbeatStats *stats) {
  bool filled = false;
  uint64_t totals[3];
  if (ReadRpcStatTotals(totals)) {
    stats->set_num1(totals[0] - base_[0]);
    stats->set_num2(totals[1] - base_[1]);
    stats->set_num3(totals[2] - base_[2]);
    stats->set_num8(totals[0]);
    stats->set_num9(totals[1]);
    stats->set_num10(totals[2]);
    for (int i = 0; i < 3; ++i) base_[i] = totals[i];
    filled = true;
  }
  if (memory && memory->MonitorOn()) {
    std::atomic<uint64_t> &counter = memory->HeartbeatCounter();
    if (counter.load() % kHeartbeatsPerMemoryCheck == 0) {
      memory->Check();
      counter.store(0);
    }
    counter.fetch_add(1);
    if (memory->AlarmRaised()) {
      stats->set_memalarm(true);
      stats->set_num32(memory->LastResidentKib() / 1024);
      stats->set_num33(memory->Thresholds().alarmKib / 1024);
    }
    filled = true;
  }
  return filled;
}

}  // namespace tesk
