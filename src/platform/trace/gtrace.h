// The process-wide trace object: the per-module level table, the trace
// buffer and the control thread that flushes the buffer every 60 seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/stop_signal.h"
#include "platform/trace/trace_buffer.h"
#include "platform/trace/trace_modules.h"

namespace tesk {

// Optional block through which another process changes levels: a set change
// request applies every requested level (0 to 5, -1 = none; index 117 = all
// modules), after which the control thread publishes the level table.
struct TraceControlBlock {
  int8_t changeRequest;
  int8_t levelsPresent;
  int32_t requested[kTraceModuleCount + 1];
  int32_t published[kTraceModuleCount];
};

class GTrace {
 public:
  GTrace();
  ~GTrace();
  GTrace(const GTrace &) = delete;
  GTrace &operator=(const GTrace &) = delete;

  // Sets up the buffer (one slot), or one buffer per CPU slot of the RPC
  // instance, each with its own log file "<path>-<slot>" (a path is then
  // required). With locking the control thread starts.
  int Init(uint32_t areaSize, uint8_t outputMode, bool locking, const char *logPath,
           uint32_t totalLogMiB, uint8_t slotCount, uint32_t rpcInstance, uint32_t stringSlotSize);
  // Must precede Init; the block is read by the control thread.
  void AttachControlBlock(TraceControlBlock *block) { control_ = block; }

  // The buffer of the calling thread's CPU slot; never fails, takes no lock.
  GTraceBuffer *GetThreadBuffer() {
    return slotCount_ < 2 ? &buffer_ : SlotBuffer();
  }

  bool Enabled(TraceModule module, TraceLevel level) const {
    return static_cast<int>(level) <=
           (levels_[static_cast<int>(module)].load(std::memory_order_relaxed) & 0xff);
  }
  // 0 for ids above 116.
  int GetModuleLevel(int module) const;
  // Ids 0 to 116; others are ignored.
  void SetLevel(int module, int level);
  // As SetLevel; level 5 restores the default, id 117 applies to every module.
  void SetModuleLevel(int module, int level);

  void SetOutputModeAll(uint8_t mode);
  void FlushAll(bool lock, bool flushStream);
  void SetProgramInfo(const char *host, const TraceAddress *address, uint16_t port, uint32_t pid,
                      const char *program, const char *moduleNameOverride);

  // Checks the level, then writes one record from the calling thread.
  template <class... A>
  void Log(uint16_t fileId, uint16_t line, TraceModule module, TraceLevel level,
           uint64_t context, const char *format, const A &...args) {
    if (Enabled(module, level)) {
      GetThreadBuffer()->Log(fileId, line, module, level, context, format, args...);
    }
  }

  static constexpr int64_t kFlushPeriodNanos = 60'000'000'000;

 private:
  GTraceBuffer *SlotBuffer();
  template <class F>
  void ForEachBuffer(F f) {
    if (slotCount_ < 2) {
      f(buffer_);
    } else {
      for (uint32_t i = 0; i < slotCount_; ++i) f(slotBuffers_[i]);
    }
  }
  void ControlLoop();
  void ApplyControlRequests();
  void PublishLevels();

  GTraceBuffer buffer_;
  uint8_t slotCount_ = 0;
  uint32_t rpcInstance_ = 0;
  std::unique_ptr<GTraceBuffer[]> slotBuffers_;
  StopSignal stop_;
  TraceControlBlock *control_ = nullptr;
  std::atomic<int32_t> levels_[kTraceModuleCount + 1];
  std::thread controlThread_;
};

// The dispatcher's word for the calling thread: RPC instance in the high 32
// bits, CPU slot in the low 16 bits. The dispatcher registers its reader;
// without one every thread counts as slot 0.
using TraceSlotWordReader = uint64_t (*)();
void SetTraceSlotWordReader(TraceSlotWordReader reader);

// The installed trace object, or null before InitTrace.
GTrace *CurrentTrace();

// Installs `trace`, or creates, sets up and installs the library's trace
// object (log file: TESK_GTRACE_DEFAULT_PATH when set, else `logPath`, else
// the standard error stream). Returns 0 at once when one is installed; on a
// set-up error prints it, installs nothing and returns the error.
int InitTrace(GTrace *trace, const char *logPath, uint32_t stringSlotSize);

// Sets the client modules to a level name ("DEFAULT" keeps every record)
// and switches the output to text with dates. Unknown names change nothing.
void SetClientTraceLevel(const char *name);

// Sets one module's level (0 to 4) and reports 0, or -22 for anything else,
// through `done`.
void SetTrace(GTrace *trace, int module, int level, void (*done)(void *cookie, int status),
              void *cookie);

// Raised when a module is set to DEBUG through SetTrace; cleared when a
// trace buffer is set up.
bool TraceDebugFlag();
void SetTraceDebugFlag(bool on);

}  // namespace tesk
