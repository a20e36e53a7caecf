/*
 * Expands the module list into a table of names, default levels and context forms, and translates
 * levels between numbers and names.
 */
#include "platform/trace/trace_modules.h"

#include <strings.h>

namespace tesk {
namespace {
// TESK_TRACE_MODULE pastes an entry's level word onto kLevel_ to pick one of these.
[[maybe_unused]] constexpr TraceLevel kLevel_FATAL = TraceLevel::Fatal;
[[maybe_unused]] constexpr TraceLevel kLevel_ERROR = TraceLevel::Error;
[[maybe_unused]] constexpr TraceLevel kLevel_WARN = TraceLevel::Warn;
[[maybe_unused]] constexpr TraceLevel kLevel_INFO = TraceLevel::Info;
[[maybe_unused]] constexpr TraceLevel kLevel_DEBUG = TraceLevel::Debug;

const char *const kLevelNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
}  // namespace

// Built from the same list as TraceModule, so an enum value indexes its own row.
const TraceModuleInfo kTraceModules[kTraceModuleCount] = {
#define TESK_TRACE_MODULE(name, level, form) {#name, kLevel_##level, TraceContextForm::form},
#include "platform/trace/trace_modules.def"
#undef TESK_TRACE_MODULE
};

const char *TraceLevelName(int level) {
  return level >= 0 && level <= 4 ? kLevelNames[level] : nullptr;
}

int ParseTraceLevelName(const char *name) {
  if (name == nullptr) return -1;
  for (int level = 0; level <= 4; ++level) {
    if (strcasecmp(name, kLevelNames[level]) == 0) return level;
  }
  // Level 5 has no row in kLevelNames, so its name is tested apart.
  return strcasecmp(name, "DEFAULT") == 0 ? kTraceLevelDefault : -1;
}

}  // namespace tesk
