// hb_log_*: the line logger of programs that use the table C API. Lines
// go out as plain text records of the calling thread's trace buffer.
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "platform/trace/trace_buffer.h"
#include "tesk/hbase.h"

namespace tesk {

namespace {

constexpr size_t kTextSize = 4096;
constexpr int kInvalidLevelLine = 229;
// The string slot the library's trace facility is made with: a line holds
// at most four slots less one character.
constexpr uint32_t kTraceStringSlot = 64;

std::atomic<int32_t> logLevel{4};

const char *LevelWord(int32_t level) {
  static const char *const kWords[] = {"?????", "FATAL", "ERROR", "WARN ",
                                       "INFO ", "DEBUG", "TRACE"};
  return level >= 1 && level <= 6 ? kWords[level] : kWords[0];
}

int ProcessId() {
  static const int pid = static_cast<int>(getpid());
  return pid;
}

// The trace facility in text mode with dates: its buffer for this thread.
GTraceBuffer *TextBuffer() {
  if (CurrentTrace() == nullptr) InitTrace(nullptr, nullptr, kTraceStringSlot);
  GTrace *trace = CurrentTrace();
  if (trace == nullptr) return nullptr;
  trace->SetOutputModeAll(kTraceTextWithDate);
  return trace->GetThreadBuffer();
}

}  // namespace

}  // namespace tesk

using namespace tesk;

extern "C" {

void hb_log_set_level(int32_t level) {
  if (level < 0 || level > 6) {
    hb_log_message(2, kInvalidLevelLine, "log", "hb_log_set_level",
                   hb_format_log_message("Invalid log level: %d", level));
    return;
  }
  logLevel.store(level);
}

int32_t hb_log_get_level(void) { return logLevel.load(); }

const char *hb_format_log_message(const char *format, ...) {
  // One buffer per thread: valid until this thread formats again.
  static thread_local char message[kTextSize];
  va_list args;
  va_start(args, format);
  const int needed = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (needed < 0) {
    message[0] = '\0';
  } else if (static_cast<size_t>(needed) >= kTextSize) {
    // The first 4085 characters and "...(nnnnn)": 4095 and the end.
    char suffix[32];
    snprintf(suffix, sizeof suffix, "...(%05d)", needed - 4086);
    snprintf(message + 4085, sizeof message - 4085, "%.10s", suffix);
  }
  return message;
}

int32_t hb_log_message(int32_t level, int32_t line, const char *file, const char *function,
                       const char *text) {
  static thread_local char stamp[1024];
  static thread_local char out[kTextSize];
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const size_t used = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(stamp + used, sizeof stamp - used, ",%03d", static_cast<int>(now.tv_usec / 1000));
  snprintf(out, sizeof out, "%s %s %d@%s(%s#%d): %s", stamp, LevelWord(level), ProcessId(),
           file != nullptr ? file : "(nil)", function != nullptr ? function : "(nil)", line,
           text != nullptr ? text : "(nil)");
  GTraceBuffer *buffer = TextBuffer();
  if (buffer == nullptr) return kEio;
  buffer->LogText(TESK_TRACE_FILE_ID(), static_cast<uint16_t>(line), TraceModule::LibHdfsApi,
                  TraceLevel::Error, static_cast<uint64_t>(pthread_self()), out);
  return 0;
}

int32_t hb_log_set_stream(FILE *stream) {
  GTraceBuffer *buffer = TextBuffer();
  if (buffer == nullptr) return kEio;
  buffer->SetOutputFile(stream);
  return 0;
}

}  // extern "C"
