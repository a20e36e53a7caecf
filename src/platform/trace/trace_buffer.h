// A trace buffer collects binary records and turns them into text lines on
// its output stream: later (binary mode, when the area fills, on a FATAL
// record or a flush) or at once (text modes). With a log file it watches the
// file's size and rotates it through numbered files.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock_lease.h"
#include "platform/trace/trace_args.h"
#include "platform/trace/trace_modules.h"
#include "platform/trace/trace_record.h"

namespace tesk {

class GTrace;

enum TraceOutputMode : uint8_t {
  kTraceBinary = 0,
  kTraceTextWithDate = 1,
  kTraceTextShortTime = 2,
};

// Address shown in the log file's header line. Family 2: `ipv4` is the
// address as a 32-bit number (first octet in the top byte). Family 23:
// `ipv6` holds 16 bytes in network order.
struct TraceAddress {
  uint8_t family = 0;
  uint8_t flag = 0;
  uint32_t ipv4 = 0;
  uint8_t ipv6[16] = {};
};

class GTraceBuffer {
 public:
  GTraceBuffer() = default;
  ~GTraceBuffer();
  GTraceBuffer(const GTraceBuffer &) = delete;
  GTraceBuffer &operator=(const GTraceBuffer &) = delete;

  // Sets the buffer up once. Without a log path the output is the standard
  // error stream. Returns 0, or 22 when the log file cannot be opened (a
  // path longer than kMaxLogPath included).
  int Init(uint32_t areaSize, uint8_t outputMode, bool locking, const char *logPath,
           uint32_t totalLogMiB, GTrace *owner, uint32_t stringSlotSize);

  // Reserves a record of `words` argument words; on success the buffer lock
  // stays held until CommitRecord. Null when the record cannot be stored.
  TraceRecord *AllocRecord(uint32_t words, uint64_t **args);
  // Completes the record (prints it at once in the text modes) and releases
  // the lock; `flush` asks for the output to be flushed.
  void CommitRecord(TraceRecord *record, uint64_t *args, bool flush);

  // Writes one record without a level check.
  template <class... A>
  void Log(uint16_t fileId, uint16_t line, TraceModule module, TraceLevel level,
           uint64_t context, const char *format, const A &...args);
  // Writes one long text (up to 4 string slots - 1 characters); text modes
  // print it without prefix.
  void LogText(uint16_t fileId, uint16_t line, TraceModule module, TraceLevel level,
               uint64_t context, const char *text);

  // Renders (binary mode) or discards (text modes) the collected records.
  void Flush(bool lock, bool flushStream);
  void SetOutputMode(uint8_t mode);
  // Redirects the output to a caller's stream (kept open by the caller); the
  // log file is no longer watched or rotated. Null changes nothing.
  void SetOutputFile(FILE *stream);
  void FlushFile();
  // 0, 22 for a size below 1024, 12 when the new area cannot be allocated.
  int Resize(uint32_t size);
  void SetProgramInfo(const char *host, const TraceAddress *address, uint16_t port,
                      uint32_t pid, const char *program, const char *moduleNameOverride);
  // Renders the header line, then the collected records newest first, as
  // whole lines while they fit. The text is always terminated; returns its
  // length.
  size_t DumpToText(char *text, size_t size);

  // Offline reading by tools. ReadImage loads a record area written out by
  // another process (0, 22 for a bad path, size or file, 12 without memory);
  // DumpWithFormatFile prints it to standard output with the format texts of
  // a file of "<address> <format>" lines (0 or 22).
  int ReadImage(const char *path, uint32_t areaSize, uint32_t used, uint32_t lastOffset);
  int DumpWithFormatFile(const char *formatPath, int lineCount);

  uint32_t string_slot_size() const { return slotSize_; }
  uint32_t area_size() const { return areaSize_; }
  uint8_t output_mode() const { return mode_; }
  int files_kept() const { return filesKept_; }
  uint64_t file_limit_bytes() const { return fileLimitBytes_; }
  // Tests lower the size at which the log file rotates.
  void set_file_limit_bytes(uint64_t bytes) { fileLimitBytes_ = bytes; }

  static constexpr size_t kMaxLogPath = 1013;
  static constexpr uint32_t kMinAreaSize = 1024;
  static constexpr int kSizeCheckInterval = 10000;

 private:
  struct ProgramInfo {
    std::string host;
    bool hasHost = false;
    TraceAddress address;
    uint16_t port = 0;
    uint32_t pid = 0;
    std::string program;
    bool hasProgram = false;
    std::string moduleOverride;
    bool hasModuleOverride = false;
    int64_t time = 0;
  };

  void Lock();
  void Unlock();
  void FlushLocked(bool flushStream);
  void RenderArea(char *area, uint32_t used);
  void RefreshDate(const TraceRecord *record);
  // Keeps the well-formed records of a loaded image and terminates their
  // string slots.
  void SanitizeImage();
  void PrintLine(FILE *out, const TraceRecord *record, const uint64_t *args);
  void PrintPrefix(FILE *out, const TraceRecord *record);
  void PrintShortPrefix(FILE *out, const TraceRecord *record);
  void PrintContext(FILE *out, const TraceRecord *record);
  void PrintMessage(FILE *out, const TraceRecord *record, const uint64_t *args);
  // Local time of `seconds` through the hour cache.
  void BrokenDown(int64_t seconds, struct tm *out);
  void FormatDateText(int64_t seconds, uint32_t unit, char *text, size_t size);
  void FormatDate(int64_t seconds, uint32_t unit);
  void CheckLogSize();
  void RotateLogFile();
  void WriteHeaderLine(FILE *out, const ProgramInfo &program);
  // Appends the records of an area, newest first; false once one does not fit.
  bool DumpArea(char *area, uint32_t used, uint32_t last, char *text, size_t size, size_t *length);
  void UseStream(FILE *stream);

  GTrace *owner_ = nullptr;
  std::recursive_mutex mutex_;
  bool locking_ = false;

  char *area_ = nullptr;
  uint32_t areaSize_ = kMinAreaSize;
  uint32_t used_ = 0;
  uint32_t last_ = 0;
  char *previousArea_ = nullptr;
  uint32_t previousUsed_ = 0;
  uint32_t previousLast_ = 0;
  // A loaded image holds format addresses of another process: its records
  // are printed only through a format file.
  bool imageLoaded_ = false;

  uint32_t slotSize_ = 64;
  uint8_t mode_ = kTraceBinary;
  FILE *out_ = stderr;
  bool ownsOut_ = false;

  std::unique_ptr<ProgramInfo> program_;

  int64_t hourStart_ = 0;
  bool hourValid_ = false;
  struct tm hourTm_ = {};
  int64_t lastSeconds_ = -1;
  uint32_t lastUnit_ = 0;
  int64_t lastShortSeconds_ = -1;
  char dateText_[25] = {};

  std::string path_;
  bool fileActive_ = false;
  int writeCount_ = 0;
  uint64_t fileLimitBytes_ = 0;
  int filesKept_ = 0;
  bool rotating_ = false;
  FILE *replaced_[3] = {};
  int replacedIndex_ = 0;
};

template <class... A>
void GTraceBuffer::Log(uint16_t fileId, uint16_t line, TraceModule module, TraceLevel level,
                       uint64_t context, const char *format, const A &...args) {
  using Layout = trace_detail::Layout<A...>;
  static_assert((... && (trace_detail::IsString<A> || trace_detail::IsWord<A>)),
                "trace arguments are strings, integers, enums or pointers");
  static_assert(Layout::Code() >= 0,
                "trace arguments: at most 17 numbers; strings all first, or one or two last");
  const uint32_t words = Layout::kStrings * (slotSize_ / 8) + Layout::kWords;
  uint64_t *area;
  TraceRecord *record = AllocRecord(words, &area);
  if (record == nullptr) return;
  const int64_t now = LeasedRealtimeNanos();  // any thread, a test clock too
  record->level = static_cast<uint8_t>(level);
  record->module = static_cast<uint8_t>(module);
  record->wordCount = static_cast<uint8_t>(words);
  record->typeCode = static_cast<uint8_t>(Layout::Code());
  record->fileId = fileId;
  record->line = line;
  record->seconds = static_cast<int32_t>(now / 1'000'000'000);
  record->micros = static_cast<uint32_t>(now % 1'000'000'000 / 1000);
  record->context = context;
  record->format = format;
  trace_detail::StoreArgs(area, slotSize_, args...);
  CommitRecord(record, area, level == TraceLevel::Fatal);
}

}  // namespace tesk
