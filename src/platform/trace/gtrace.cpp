/*
 * Decides which trace records are kept and where they go, through a table of atomic levels per
 * module and either one buffer or one per CPU slot. InitTrace installs a single process-wide
 * object, which CurrentTrace hands to the trace statements; they test the level table before they
 * ask for a buffer. With locking on, a control thread flushes the buffers periodically and takes
 * level changes from an attached control block. Init has to finish before records are logged,
 * because it sets the slot count by which a buffer is chosen.
 */
#include "platform/trace/gtrace.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/error_numbers.h"

namespace tesk {
namespace {

std::atomic<GTrace *> g_trace{nullptr};
// The trace object InitTrace made (it lives as long as the process).
std::atomic<GTrace *> g_created_trace{nullptr};
std::atomic<bool> g_debug_flag{false};
std::mutex g_init_mutex;
std::atomic<TraceSlotWordReader> g_slot_word_reader{nullptr};

constexpr uint32_t kLibraryAreaSize = 0x200000;
// GTraceBuffer::Init splits this into 5 files of 1024 / 5 = 204 MiB each.
constexpr uint32_t kLibraryTotalLogMiB = 1024;

const TraceModule kClientModules[] = {
    TraceModule::Cidcache,      TraceModule::Client,           TraceModule::Fidcache,
    TraceModule::Fidmap,        TraceModule::Inode,            TraceModule::JniCommon,
    TraceModule::Shmem,         TraceModule::Table,            TraceModule::FSCommon,
    TraceModule::LibHdfsApi,    TraceModule::LibHdfsApiSupport, TraceModule::LibHdfsFCClusterConf,
    TraceModule::Tabletcache,   TraceModule::BulkLoadClient,   TraceModule::ApiCommon,
    TraceModule::StreamsClient, TraceModule::StreamsProducer,  TraceModule::StreamsListener,
    TraceModule::FuseAPI,       TraceModule::Fuse,             TraceModule::Fusell,
    TraceModule::FuseOps,       TraceModule::FuseOpsAsync,     TraceModule::FuseCommonAsync,
    TraceModule::FuseSupportAsync, TraceModule::FuseMonitor,   TraceModule::FuseIno,
    TraceModule::ProfileRpc,    TraceModule::NFSExport,        TraceModule::NFSHandle,
    TraceModule::UniqCache,     TraceModule::DirentCache,      TraceModule::Volcache,
    TraceModule::Pathcache,     TraceModule::TTokenCache,      TraceModule::Policycache,
};
static_assert(sizeof(kClientModules) / sizeof(kClientModules[0]) == 36, "36 client modules");

}  // namespace

GTrace::GTrace() {
  for (int m = 0; m < kTraceModuleCount; ++m) {
    levels_[m].store(static_cast<int32_t>(kTraceModules[m].defaultLevel));
  }
  // This entry lies past the last module. Enabled masks a level with 0xff, so -1 would read as 255
  // there and let every trace level pass.
  levels_[kTraceModuleCount].store(-1);
}

GTrace::~GTrace() {
  // The control thread uses the buffers and the level table, so it has to end before the members
  // are destroyed. A std::thread destroyed while joinable would also terminate the process.
  stop_.Raise();
  if (controlThread_.joinable()) controlThread_.join();
}

int GTrace::Init(uint32_t areaSize, uint8_t outputMode, bool locking, const char *logPath,
                 uint32_t totalLogMiB, uint8_t slotCount, uint32_t rpcInstance,
                 uint32_t stringSlotSize) {
  if (slotCount == 0) return kInvalid;
  slotCount_ = slotCount;
  rpcInstance_ = rpcInstance;
  if (slotCount == 1) {
    const int rc = buffer_.Init(areaSize, outputMode, locking, logPath, totalLogMiB, this,
                                stringSlotSize);
    if (rc != 0) return rc;
  } else {
    TESK_CHECK_TEXT(logPath != nullptr, "logFile != nullptr");
    slotBuffers_ = std::make_unique<GTraceBuffer[]>(slotCount);
    // With 3 slots, the path "log" gives "log-0", "log-1" and "log-2". The first slot that fails
    // ends the set-up, and no control thread is started.
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
      const std::string path = std::string(logPath) + "-" + std::to_string(slot);
      const int rc = slotBuffers_[slot].Init(areaSize, outputMode, locking, path.c_str(),
                                             totalLogMiB, this, stringSlotSize);
      if (rc != 0) return rc;
    }
  }
  // The thread flushes while others log, so it needs buffers that lock, and it starts last, once
  // they are set up.
  if (locking && !controlThread_.joinable()) {
    // Requests written to the block before this point are discarded, since -1 stands for no
    // request.
    if (control_ != nullptr) {
      control_->changeRequest = 0;
      std::fill(std::begin(control_->requested), std::end(control_->requested), -1);
    }
    stop_.Clear();
    controlThread_ = std::thread([this] { ControlLoop(); });
  }
  return 0;
}

// With rpcInstance_ 2 and 4 slots, the word 0x0000000200000003 selects slot 3. Slot 7 of the same
// instance, or any slot of another instance, falls back to slot 0 instead of indexing past the
// array.
GTraceBuffer *GTrace::SlotBuffer() {
  const TraceSlotWordReader reader = g_slot_word_reader.load(std::memory_order_relaxed);
  const uint64_t word = reader != nullptr ? reader() : 0;
  const uint32_t slot = static_cast<uint32_t>(word & 0xffff);
  // This object holds the buffers of one RPC instance only.
  if (static_cast<uint32_t>(word >> 32) != rpcInstance_ || slot >= slotCount_)
    return &slotBuffers_[0];
  return &slotBuffers_[slot];
}

int GTrace::GetModuleLevel(int module) const {
  return module >= 0 && module < kTraceModuleCount ? levels_[module].load() : 0;
}

void GTrace::SetLevel(int module, int level) {
  if (module >= 0 && module < kTraceModuleCount) levels_[module].store(level);
}

// Unlike SetLevel, which stores any number as it stands, this turns kTraceLevelDefault into the
// module's own default level.
void GTrace::SetModuleLevel(int module, int level) {
  if (module == kTraceAllModules) {
    for (int m = 0; m < kTraceModuleCount; ++m) SetModuleLevel(m, level);
    return;
  }
  if (module < 0 || module >= kTraceModuleCount) return;
  levels_[module].store(level == kTraceLevelDefault
                            ? static_cast<int32_t>(kTraceModules[module].defaultLevel)
                            : level);
}

void GTrace::SetOutputModeAll(uint8_t mode) {
  ForEachBuffer([&](GTraceBuffer &b) { b.SetOutputMode(mode); });
}

void GTrace::FlushAll(bool lock, bool flushStream) {
  ForEachBuffer([&](GTraceBuffer &b) { b.Flush(lock, flushStream); });
}

void GTrace::SetProgramInfo(const char *host, const TraceAddress *address, uint16_t port,
                            uint32_t pid, const char *program, const char *moduleNameOverride) {
  ForEachBuffer([&](GTraceBuffer &b) {
    b.SetProgramInfo(host, address, port, pid, program, moduleNameOverride);
  });
}

// The control block is shared with a control tool that writes it at any
// time: every word of it is read and written atomically, and the change
// request is taken with acquire and answered with release.
void GTrace::ControlLoop() {
  // Shows the starting levels before any request. Later changes made through SetLevel reach the
  // block only when the next request is answered.
  if (control_ != nullptr) PublishLevels();
  while (!stop_.Raised()) {
    if (control_ != nullptr && __atomic_load_n(&control_->changeRequest, __ATOMIC_ACQUIRE) != 0) {
      ApplyControlRequests();
      PublishLevels();
      // Cleared after publishing, so a tool that sees 0 here also sees the levels its request led
      // to.
      __atomic_store_n(&control_->changeRequest, int8_t{0}, __ATOMIC_RELEASE);
    }
    FlushAll(true, true);
    // A request is looked at once per round, so it can wait for about a whole flush period.
    WaitUnlessStopped(stop_, kFlushPeriodNanos);
  }
}

void GTrace::ApplyControlRequests() {
  if (__atomic_load_n(&control_->levelsPresent, __ATOMIC_ACQUIRE) == 0) return;
  // The all-modules entry comes last, so when it is set it overrides the single-module requests of
  // the same batch. Each applied entry goes back to -1 and is not applied twice.
  for (int m = 0; m <= kTraceAllModules; ++m) {
    const int32_t level = __atomic_load_n(&control_->requested[m], __ATOMIC_RELAXED);
    if (level >= 0 && level <= kTraceLevelDefault) {
      SetModuleLevel(m, level);
      __atomic_store_n(&control_->requested[m], -1, __ATOMIC_RELAXED);
    }
  }
  __atomic_store_n(&control_->levelsPresent, int8_t{0}, __ATOMIC_RELEASE);
}

void GTrace::PublishLevels() {
  for (int m = 0; m < kTraceModuleCount; ++m) {
    __atomic_store_n(&control_->published[m], levels_[m].load(), __ATOMIC_RELEASE);
  }
}

void SetTraceSlotWordReader(TraceSlotWordReader reader) { g_slot_word_reader.store(reader); }

GTrace *CurrentTrace() { return g_trace.load(std::memory_order_acquire); }

int InitTrace(GTrace *trace, const char *logPath, uint32_t stringSlotSize) {
  const char *env = std::getenv("TESK_GTRACE_DEFAULT_PATH");
  if (env != nullptr && env[0] != '\0') logPath = env;
  std::lock_guard<std::mutex> lock(g_init_mutex);
  // Checked under the mutex, so two threads that start together cannot both create a trace object.
  if (g_trace.load() != nullptr) return 0;
  if (trace != nullptr) {
    g_trace.store(trace, std::memory_order_release);
    return 0;
  }
  auto *created = new GTrace();
  const int rc = created->Init(kLibraryAreaSize, kTraceBinary, true, logPath, kLibraryTotalLogMiB,
                               1, 0, stringSlotSize);
  if (rc != 0) {
    std::fprintf(stderr, "Failed to initialize trace buffer error: %s(%d)\n",
                 ApiCommonErrorString(rc), rc);
    delete created;
    return rc;
  }
  // Done before the object is installed, so no other thread logs to it without the program
  // information.
  created->SetProgramInfo(nullptr, nullptr, 0, 0, "fileclient", nullptr);
  g_trace.store(created, std::memory_order_release);
  // Records still held in memory are written when the process ends: the
  // reason a short program failed is then in the log, not lost with it.
  g_created_trace.store(created);
  // The handler cannot capture anything, hence the global pointer. A trace object passed in by the
  // caller is not registered here, so flushing it at exit stays with the caller.
  std::atexit([] { g_created_trace.load()->FlushAll(true, true); });
  return 0;
}

void SetClientTraceLevel(const char *name) {
  const int level = ParseTraceLevelName(name);
  GTrace *trace = CurrentTrace();
  if (level < 0 || trace == nullptr) return;
  // SetLevel keeps a parsed default level as the number 5, above Debug, where SetModuleLevel would
  // put back each module's own level.
  for (TraceModule module : kClientModules) trace->SetLevel(static_cast<int>(module), level);
  trace->SetOutputModeAll(kTraceTextWithDate);
}

void SetTrace(GTrace *trace, int module, int level, void (*done)(void *cookie, int status),
              void *cookie) {
  std::fprintf(stderr, "SetTrace(%d, %d)", module, level);
  int status = -kInvalid;
  if (trace != nullptr && level >= 0 && level <= 4 && module >= 0 && module < kTraceModuleCount) {
    trace->SetLevel(module, level);
    // The flag is only raised here: setting the module back to a lower level leaves it on.
    if (level == static_cast<int>(TraceLevel::Debug)) SetTraceDebugFlag(true);
    status = 0;
  }
  if (done != nullptr) done(cookie, status);
}

bool TraceDebugFlag() { return g_debug_flag.load(); }

void SetTraceDebugFlag(bool on) { g_debug_flag.store(on); }

}  // namespace tesk
