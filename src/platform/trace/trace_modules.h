// Trace levels and modules. Every module has its own level; a record is
// kept when its level is at or below its module's level.
#pragma once

#include <cstdint>

namespace tesk {

enum class TraceLevel : uint8_t { Fatal = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };
// In level settings: the module's default level.
constexpr int kTraceLevelDefault = 5;

enum class TraceModule : uint8_t {
#define TESK_TRACE_MODULE(name, level, form) name,
#include "platform/trace/trace_modules.def"
#undef TESK_TRACE_MODULE
};

constexpr int kTraceModuleCount = 117;
// In level settings: every module at once.
constexpr int kTraceAllModules = 117;

// How a module prints a record's context word.
enum class TraceContextForm : uint8_t { Address, Nfs, Thread };

struct TraceModuleInfo {
  const char *name;
  TraceLevel defaultLevel;
  TraceContextForm contextForm;
};

extern const TraceModuleInfo kTraceModules[kTraceModuleCount];

// "FATAL", "ERROR", "WARN", "INFO", "DEBUG"; null for other values.
const char *TraceLevelName(int level);
// 0 to 4 for the level names in any case, 5 for "DEFAULT", -1 otherwise.
int ParseTraceLevelName(const char *name);

}  // namespace tesk
