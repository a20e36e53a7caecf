// Writing trace records: the one logging interface of the library.
//
//   #include "platform/trace.h"
//   TESK_TRACE(Client, Error, "FennClient::Open: cluster %s failed: %s(%d)",
//              clusterName, ErrnoToString(err), err);
//
// The first two arguments name a module (TraceModule, see
// trace/trace_modules.def) and a level (Fatal, Error, Warn, Info, Debug).
// Nothing is evaluated beyond one comparison when the module's level is
// lower than the statement's. Arguments are integers, enums, pointers and
// strings (const char *, std::string, std::string_view; cut to 63
// characters). Strings must come all before the numbers, or - one or two
// of them - all after; at most 17 numbers. The format must be a literal.
#pragma once

#include <pthread.h>

#include "platform/trace/gtrace.h"
#include "platform/trace/trace_source_files.h"

#define TESK_TRACE(module, level, ...)                                                 \
  do {                                                                                 \
    ::tesk::GTrace *tesk_trace_ = ::tesk::CurrentTrace();                             \
    if (tesk_trace_ != nullptr &&                                                      \
        tesk_trace_->Enabled(::tesk::TraceModule::module, ::tesk::TraceLevel::level)) { \
      tesk_trace_->GetThreadBuffer()->Log(                                             \
          TESK_TRACE_FILE_ID(), __LINE__, ::tesk::TraceModule::module,                 \
          ::tesk::TraceLevel::level, static_cast<uint64_t>(pthread_self()), __VA_ARGS__); \
    }                                                                                  \
  } while (0)
