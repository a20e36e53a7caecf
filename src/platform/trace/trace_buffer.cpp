/*
 * Turns trace records into log lines, at once in the text modes, or later from a memory area in
 * the other modes. A writer gets room from AllocRecord, which returns with the mutex held, fills
 * the record and passes it to CommitRecord, which prints or keeps it and releases the mutex.
 * FlushLocked renders kept records oldest first, while DumpToText walks back from the newest over
 * the previous links. Formatting a new date also drives the size check that rotates the log file.
 * The mutex is recursive and, outside Init, is taken only when locking is on.
 */
#include "platform/trace/trace_buffer.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bounded_format.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace/gtrace.h"
#include "platform/trace/trace_source_files.h"

namespace tesk {
namespace {

constexpr size_t kStreamBufferSize = 4096;
constexpr uint64_t kMiB = 1024 * 1024;

// setvbuf has to come before any other operation on a stream, so this runs right after opening.
// The two standard streams may have been used already and keep their buffering.
void GiveBuffer(FILE *stream) {
  if (stream != stderr && stream != stdout) setvbuf(stream, nullptr, _IOFBF, kStreamBufferSize);
}

}  // namespace

// Kept records are rendered first, while out_ is still open. ownsOut_ keeps stderr and a stream
// set through SetOutputFile from being closed here.
GTraceBuffer::~GTraceBuffer() {
  Flush(true, true);
  if (ownsOut_ && out_ != nullptr) std::fclose(out_);
  for (FILE *stream : replaced_) {
    if (stream != nullptr) std::fclose(stream);
  }
  std::free(area_);
  std::free(previousArea_);
}

void GTraceBuffer::Lock() {
  if (locking_) mutex_.lock();
}

void GTraceBuffer::Unlock() {
  if (locking_) mutex_.unlock();
}

int GTraceBuffer::Init(uint32_t areaSize, uint8_t outputMode, bool locking, const char *logPath,
                       uint32_t totalLogMiB, GTrace *owner, uint32_t stringSlotSize) {
  owner_ = owner;
  SetTraceDebugFlag(false);
  // Slots are addressed in 8-byte words, so the size is rounded down to a multiple of 8, at least
  // 8: 67 becomes 64 and 5 becomes 8.
  slotSize_ = stringSlotSize < 8 ? 8 : stringSlotSize / 8 * 8;
  // Taken whatever `locking` says: locking_ changes inside this section, so Lock and Unlock could
  // disagree about it.
  std::lock_guard<std::recursive_mutex> setup(mutex_);
  locking_ = locking;
  if (logPath != nullptr) {
    FILE *stream = nullptr;
    // A path that is too long never reaches fopen, so this preset error is the one printed.
    int error = ENAMETOOLONG;
    if (std::strlen(logPath) <= kMaxLogPath) {
      stream = std::fopen(logPath, "a");
      error = errno;
    }
    if (stream == nullptr) {
      std::fprintf(stderr, "ERROR(%s) Failed to create log file %s for trace buffer\n",
                   std::strerror(error), logPath);
      std::fflush(stderr);
      return kInvalid;
    }
    path_ = logPath;
    UseStream(stream);
    ownsOut_ = true;
    // Starts at the limit, so the first date formatted checks the size at once and a file already
    // too large from an earlier run is rotated early.
    writeCount_ = kSizeCheckInterval;
    // A total of 1024 MiB gives 5 files of 204 MiB, and 20480 MiB gives 10 files of 2048 MiB. The
    // count includes the file being written. A total below 5 MiB would divide to 0, so each file
    // gets at least 1 MiB.
    filesKept_ = totalLogMiB < 10241 ? 5 : static_cast<int>(totalLogMiB / 2048);
    const uint64_t perFileMiB = totalLogMiB / static_cast<uint32_t>(filesKept_);
    fileLimitBytes_ = (perFileMiB < 1 ? 1 : perFileMiB) * kMiB;
    fileActive_ = true;
  } else {
    out_ = stderr;
    ownsOut_ = false;
    fileActive_ = false;
  }
  areaSize_ = areaSize < kMinAreaSize ? kMinAreaSize : areaSize;
  mode_ = outputMode;
  used_ = last_ = 0;
  hourValid_ = false;
  lastSeconds_ = lastShortSeconds_ = -1;
  dateText_[0] = '\0';
  return 0;
}

void GTraceBuffer::UseStream(FILE *stream) {
  out_ = stream;
  GiveBuffer(stream);
}

// On success the mutex stays held until CommitRecord, so no flush or other writer can touch the
// half-filled record. On null it has been released, and the caller must not commit. The area is
// allocated at the first record, not in Init.
TraceRecord *GTraceBuffer::AllocRecord(uint32_t words, uint64_t **args) {
  Lock();
  if (area_ == nullptr) {
    area_ = static_cast<char *>(std::malloc(areaSize_));
    if (area_ == nullptr) {
      std::fprintf(stderr, "ERROR Failed to allocate %u for trace buffer\n", areaSize_);
      std::fflush(stderr);
      Unlock();
      return nullptr;
    }
  }
  const uint32_t size = kTraceRecordHeader + 8 * words;
  // A record larger than the empty area is never written.
  if (words > kTraceMaxWords || size > areaSize_) {
    Unlock();
    return nullptr;
  }
  // A record that would end exactly at the limit also flushes first: with 4000 of 4096 bytes used,
  // one of 96 bytes does. After the flush it starts at offset 0.
  if (used_ + size >= areaSize_) FlushLocked(true);
  auto *record = reinterpret_cast<TraceRecord *>(area_ + used_);
  // The offset of the record before lets DumpArea walk backwards, and `end` lets RenderArea walk
  // forwards. The first record of an area links to itself at offset 0.
  record->previous = last_;
  last_ = used_;
  used_ += size;
  record->end = used_;
  *args = reinterpret_cast<uint64_t *>(area_ + last_ + kTraceRecordHeader);
  return record;
}

void GTraceBuffer::CommitRecord(TraceRecord *record, uint64_t *args, bool flush) {
  // In these modes the record just stays in the area until a flush renders it.
  if (mode_ != kTraceTextWithDate && mode_ != kTraceTextShortTime) {
    if (flush) FlushLocked(true);
    Unlock();
    return;
  }
  // Free text printed at once gets no date, level or source prefix, though PrintLine does give it
  // one when it is rendered from memory.
  if (record->typeCode != kTraceText) {
    if (mode_ == kTraceTextShortTime) {
      PrintShortPrefix(out_, record);
    } else {
      RefreshDate(record);
      PrintPrefix(out_, record);
    }
  }
  PrintMessage(out_, record, args);
  std::fputc('\n', out_);
  Unlock();
  if (flush) std::fflush(out_);
}

void GTraceBuffer::LogText(uint16_t fileId, uint16_t line, TraceModule module, TraceLevel level,
                           uint64_t context, const char *text) {
  // Free text gets the room of four string slots: with 64-byte slots that is 32 words, or 255
  // characters and the final zero.
  const uint32_t words = 4 * slotSize_ / 8;
  uint64_t *area;
  TraceRecord *record = AllocRecord(words, &area);
  if (record == nullptr) return;
  // A time of 5'123'456'789 ns is stored as 5 seconds and 123456 microseconds. The new value is
  // built in full before the assignment, so the end and previous links set by AllocRecord are
  // carried over.
  const int64_t now = LeasedRealtimeNanos();
  *record = TraceRecord{static_cast<uint8_t>(level), static_cast<uint8_t>(module),
                        static_cast<uint8_t>(words), kTraceText, fileId, line, record->end,
                        record->previous, static_cast<int32_t>(now / 1'000'000'000),
                        static_cast<uint32_t>(now % 1'000'000'000 / 1000), context, "%s"};
  trace_detail::StoreString(reinterpret_cast<char *>(area), 4 * slotSize_, text);
  CommitRecord(record, area, level == TraceLevel::Fatal);
}

// With `lock` false, the caller has to hold the mutex already or be the only user of the buffer.
void GTraceBuffer::Flush(bool lock, bool flushStream) {
  const bool take = lock && locking_;
  if (take) mutex_.lock();
  FlushLocked(flushStream);
  if (take) mutex_.unlock();
}

void GTraceBuffer::FlushLocked(bool flushStream) {
  // In the text modes CommitRecord has already printed the records, so rendering them again would
  // double every line. Resetting the offsets only makes the area reusable.
  if (mode_ == kTraceTextWithDate || mode_ == kTraceTextShortTime || imageLoaded_) {
    std::fflush(out_);
    used_ = last_ = 0;
    return;
  }
  // The area replaced by Resize holds older records than the current one, so it is rendered first
  // to keep the log in time order, and then freed.
  if (previousArea_ != nullptr) {
    RenderArea(previousArea_, previousUsed_);
    std::free(previousArea_);
    previousArea_ = nullptr;
    previousUsed_ = previousLast_ = 0;
  }
  if (area_ != nullptr) RenderArea(area_, used_);
  used_ = last_ = 0;
  if (flushStream) std::fflush(out_);
}

void GTraceBuffer::RenderArea(char *area, uint32_t used) {
  for (uint32_t offset = 0; offset < used;) {
    const auto *record = reinterpret_cast<const TraceRecord *>(area + offset);
    // An `end` that does not move forward would loop for ever, and one beyond `used` would read
    // past the records, so either stops the rendering.
    if (record->end <= offset || record->end > used) break;
    RefreshDate(record);
    PrintLine(out_, record, reinterpret_cast<const uint64_t *>(area + offset + kTraceRecordHeader));
    offset = record->end;
  }
}

void GTraceBuffer::PrintLine(FILE *out, const TraceRecord *record, const uint64_t *args) {
  PrintPrefix(out, record);
  PrintMessage(out, record, args);
  std::fputc('\n', out);
}

// Before a prefix is printed: the date text of the record. Formatting a date
// may rotate the log file, so callers pick the output stream afterwards.
void GTraceBuffer::RefreshDate(const TraceRecord *record) {
  // Dates show steps of 100 microseconds: 123456 microseconds give unit 1234, printed as ",1234".
  // Records within the same step share the text already formatted.
  const uint32_t unit = record->micros / 100;
  if (record->seconds != lastSeconds_ || unit != lastUnit_) FormatDate(record->seconds, unit);
}

void GTraceBuffer::PrintPrefix(FILE *out, const TraceRecord *record) {
  const char *level = TraceLevelName(record->level);
  const char *module = record->module < kTraceModuleCount ? kTraceModules[record->module].name
                                                           : "Unknown";
  // The override replaces the name of every module in the printed lines, even when it is an empty
  // string.
  if (program_ != nullptr && program_->hasModuleOverride) module = program_->moduleOverride.c_str();
  std::fprintf(out, "%s %s %s %s:%u ", dateText_, level != nullptr ? level : "UNKNOWN", module,
               TraceSourceFileName(record->fileId), record->line);
  PrintContext(out, record);
}

// The time is printed only when the second differs from that of the last short prefix, so further
// records of the same second start with the file name.
void GTraceBuffer::PrintShortPrefix(FILE *out, const TraceRecord *record) {
  char time[16] = "";
  if (record->seconds != lastShortSeconds_) {
    struct tm broken;
    BrokenDown(record->seconds, &broken);
    FormatText(time, sizeof(time), "%02u:%02u:%02u ", static_cast<unsigned>(broken.tm_hour),
                  static_cast<unsigned>(broken.tm_min), static_cast<unsigned>(broken.tm_sec));
    lastShortSeconds_ = record->seconds;
  }
  std::fprintf(out, "%s%s:%u ", time, TraceSourceFileName(record->fileId), record->line);
}

void GTraceBuffer::PrintContext(FILE *out, const TraceRecord *record) {
  if (record->module >= kTraceModuleCount) return;
  const uint64_t word = record->context;
  switch (kTraceModules[record->module].contextForm) {
    case TraceContextForm::Address:
      // Only a word with bit 62 set and bit 63 clear is printed as an address. The low 32 bits
      // give the four numbers, highest byte first, and bits 32 to 47 the port: 0x1f90 there prints
      // as 8080.
      if ((word >> 62 & 1) != 0 && (word >> 63) == 0) {
        std::fprintf(out, "%u.%u.%u.%u:%u ", static_cast<unsigned>(word >> 24 & 0xff),
                     static_cast<unsigned>(word >> 16 & 0xff),
                     static_cast<unsigned>(word >> 8 & 0xff), static_cast<unsigned>(word & 0xff),
                     static_cast<unsigned>(word >> 32 & 0xffff));
      }
      break;
    case TraceContextForm::Nfs:
      // The high 32 bits print as four dotted numbers and the low 32 bits as one hexadecimal
      // number.
      std::fprintf(out, "%d.%d.%d.%d:%#lx ", static_cast<int>(word >> 56 & 0xff),
                   static_cast<int>(word >> 48 & 0xff), static_cast<int>(word >> 40 & 0xff),
                   static_cast<int>(word >> 32 & 0xff),
                   static_cast<unsigned long>(word & 0xffffffff));
      break;
    case TraceContextForm::Thread:
      std::fprintf(out, "Thread: %lld ", static_cast<long long>(word));
      break;
  }
}

// The format receives the argument words as 8-byte values; a string slot is
// passed as its address. Codes and counts that no writer produces print no
// message text.
void GTraceBuffer::PrintMessage(FILE *out, const TraceRecord *record, const uint64_t *args) {
  const uint32_t n = record->wordCount;
  // StoreArgs puts string slots at the front of the area even when the strings come last in the
  // statement, so numbers begin at word strings * s in both forms. With 64-byte slots, one string
  // and two numbers, s is 8, n is 10, and the numbers are words 8 and 9. Only the order in v
  // follows the statement.
  const uint32_t s = slotSize_ / 8;
  auto text = [&](uint32_t slot) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(args + slot * s));
  };
  // Room for 17 numbers and two strings. Unused entries stay 0 and are passed too, as printf
  // ignores arguments its format does not name.
  uint64_t v[kTraceMaxNumbers + 2] = {};
  uint32_t count = 0;
  auto numbers = [&](uint32_t from, uint32_t k) {
    for (uint32_t i = 0; i < k; ++i) v[count++] = args[from + i];
  };
  const uint8_t code = record->typeCode;
  // Written without printf, so a percent sign in such a format comes out as it stands.
  if (code == kTraceNoArgs) {
    std::fputs(record->format, out);
    return;
  }
  if (code == kTraceText) {
    const char *body = reinterpret_cast<const char *>(args);
    // The length is bounded by the record's own words, so the text need not end in a zero byte.
    std::fprintf(out, "%.*s", static_cast<int>(trace_detail::BoundedLength(body, 8 * n)), body);
    return;
  }
  if (code >= 1 && code <= kTraceMaxNumbers) {
    if (n != code) return;
    numbers(0, n);
  } else if (code == kTraceStringThenWords || code == kTraceWordsThenString ||
             code == kTraceTwoStringsThenWords || code == kTraceWordsThenTwoStrings) {
    const uint32_t strings =
        code == kTraceStringThenWords || code == kTraceWordsThenString ? 1 : 2;
    if (n < strings * s) return;
    const uint32_t k = n - strings * s;
    const bool stringsFirst = code == kTraceStringThenWords || code == kTraceTwoStringsThenWords;
    if (k > kTraceMaxNumbers || (!stringsFirst && k == 0)) return;
    if (!stringsFirst) numbers(strings * s, k);
    for (uint32_t i = 0; i < strings; ++i) v[count++] = text(i);
    if (stringsFirst) numbers(strings * s, k);
  } else if (code == kTraceThreeStrings || code == kTraceFourStrings) {
    const uint32_t strings = code == kTraceThreeStrings ? 3 : 4;
    if (n != strings * s) return;
    for (uint32_t i = 0; i < strings; ++i) v[count++] = text(i);
  } else {
    return;
  }
  // Each slot ends in a zero byte (written by the writer), so "%s" stays in it.
  std::fprintf(out, record->format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18]);
}

void GTraceBuffer::BrokenDown(int64_t seconds, struct tm *out) {
  // Within the cached hour only minutes and seconds are computed, which saves a localtime_r call.
  // With hourStart_ 7200, second 7325 is 125 seconds in, giving 2 minutes 5 seconds. A time before
  // the hour wraps to a huge unsigned value and fails the same comparison.
  const uint64_t since = static_cast<uint64_t>(seconds - hourStart_);
  if (hourValid_ && since < 3600) {
    *out = hourTm_;
    out->tm_min = static_cast<int>(since / 60);
    out->tm_sec = static_cast<int>(since % 60);
    return;
  }
  const time_t t = static_cast<time_t>(seconds);
  // On failure all fields are zero and the cached hour is left as it was.
  if (localtime_r(&t, out) == nullptr) {
    *out = {};
    return;
  }
  hourTm_ = *out;
  hourStart_ = seconds - (out->tm_min * 60 + out->tm_sec);
  hourValid_ = true;
}

void GTraceBuffer::FormatDateText(int64_t seconds, uint32_t unit, char *text, size_t size) {
  struct tm b;
  BrokenDown(seconds, &b);
  FormatText(text, size, "%04u-%02u-%02u %02u:%02u:%02u,%04lu",
                static_cast<unsigned>(b.tm_year + 1900), static_cast<unsigned>(b.tm_mon + 1),
                static_cast<unsigned>(b.tm_mday), static_cast<unsigned>(b.tm_hour),
                static_cast<unsigned>(b.tm_min), static_cast<unsigned>(b.tm_sec),
                static_cast<unsigned long>(unit));
}

void GTraceBuffer::FormatDate(int64_t seconds, uint32_t unit) {
  FormatDateText(seconds, unit, dateText_, sizeof(dateText_));
  // Any rotation happens here, before the caller prints its line, so the line goes to the new
  // file.
  CheckLogSize();
  lastSeconds_ = seconds;
  lastUnit_ = unit;
}

// The size is looked at once every kSizeCheckInterval + 1 dates formatted.
void GTraceBuffer::CheckLogSize() {
  if (!fileActive_) return;
  if (writeCount_ < kSizeCheckInterval) {
    ++writeCount_;
    return;
  }
  writeCount_ = 0;
  const int fd = fileno(out_);
  struct stat st;
  if (fd > 0 && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= fileLimitBytes_) {
    RotateLogFile();
  }
}

void GTraceBuffer::RotateLogFile() {
  if (rotating_) return;
  rotating_ = true;
  std::fflush(out_);
  FILE *replaced = out_;
  // CommitRecord flushes its stream after Unlock, so another thread may still be using the old
  // one. With locking it stays open in a ring of three and is closed three rotations later.
  if (locking_) {
    if (replaced_[replacedIndex_] != nullptr) std::fclose(replaced_[replacedIndex_]);
    replaced_[replacedIndex_] = replaced;
    replacedIndex_ = (replacedIndex_ + 1) % 3;
  } else {
    std::fclose(replaced);
  }
  // Goes from the oldest down, so no file is overwritten before it has moved. With 5 files kept,
  // .3 becomes .4, .2 becomes .3 and .1 becomes .2; the former .4 is replaced.
  for (int k = filesKept_ - 2; k >= 1; --k) {
    const std::string from = path_ + "." + std::to_string(k);
    const std::string to = path_ + "." + std::to_string(k + 1);
    std::rename(from.c_str(), to.c_str());
  }
  const std::string newest = path_ + ".1";
  const bool renamed = std::rename(path_.c_str(), newest.c_str()) == 0;
  FILE *stream;
  if (!renamed) {
    std::fprintf(stderr, "ERROR (%s) Failed to rotate logfile %s to new logfile %s\n",
                 std::strerror(errno), path_.c_str(), newest.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // The rename failed, so the old content is still under this path: appending keeps it, where
    // "w" would erase it.
    stream = std::fopen(path_.c_str(), "a");
  } else {
    stream = std::fopen(path_.c_str(), "w");
  }
  if (stream == nullptr) {
    std::fprintf(stderr, "ERROR(%s) Failed to create log file %s for trace buffer\n",
                 std::strerror(errno), path_.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // Logging goes on to stderr, and clearing fileActive_ ends further size checks and rotations.
    out_ = stderr;
    ownsOut_ = false;
    fileActive_ = false;
  } else {
    if (locking_) std::fflush(replaced);
    UseStream(stream);
    if (renamed && program_ != nullptr) WriteHeaderLine(out_, *program_);
  }
  rotating_ = false;
}

void GTraceBuffer::WriteHeaderLine(FILE *out, const ProgramInfo &program) {
  const int64_t now = LeasedRealtimeNanos();
  // A buffer of its own, so dateText_ still belongs to the record being printed. The text takes 24
  // characters and the final zero.
  char date[25];
  FormatDateText(now / 1'000'000'000, static_cast<uint32_t>(now % 1'000'000'000 / 100'000), date,
                 sizeof(date));
  // Stays in place for a family other than the two handled below. The ipv4 field holds the first
  // printed number in its highest byte.
  char address[INET6_ADDRSTRLEN] = "Invalid IP";
  const TraceAddress &a = program.address;
  if (a.family == 2) {
    FormatText(address, sizeof(address), "%u.%u.%u.%u", a.ipv4 >> 24, a.ipv4 >> 16 & 0xff,
                  a.ipv4 >> 8 & 0xff, a.ipv4 & 0xff);
  } else if (a.family == 23) {
    if (inet_ntop(AF_INET6, a.ipv6, address, sizeof(address)) == nullptr) {
      FormatText(address, sizeof(address), "Invalid IP");
    }
  }
  std::fprintf(out, "%s Program: %s on Host: %s IP: %s, Port: %u, PID: %u\n", date,
               program.hasProgram ? program.program.c_str() : "NULL",
               program.hasHost ? program.host.c_str() : "NULL", address,
               static_cast<unsigned>(program.port), program.pid);
}

void GTraceBuffer::SetOutputMode(uint8_t mode) {
  Lock();
  if (mode != mode_) {
    std::fflush(out_);
    // Runs while mode_ still has its old value, so records kept in memory are rendered. After the
    // change FlushLocked would only reset the offsets and drop them.
    if (mode == kTraceTextWithDate || mode == kTraceTextShortTime) FlushLocked(true);
    mode_ = mode;
  }
  Unlock();
}

// The caller keeps ownership of the stream and must not have used it yet, because UseStream sets
// its buffering. Size checks and rotation stop. Records still in memory are not rendered first, so
// they go to the new stream at the next flush.
void GTraceBuffer::SetOutputFile(FILE *stream) {
  if (stream == nullptr) return;
  Lock();
  std::fflush(out_);
  if (ownsOut_) std::fclose(out_);
  UseStream(stream);
  ownsOut_ = false;
  fileActive_ = false;
  Unlock();
}

// Pushes out only what the stream has buffered; records in the memory area stay there.
void GTraceBuffer::FlushFile() {
  Lock();
  std::fflush(out_);
  Unlock();
}

int GTraceBuffer::Resize(uint32_t size) {
  if (size < kMinAreaSize) return kInvalid;
  if (size == areaSize_) return 0;
  Lock();
  // Allocated before anything is changed, so a failure leaves the old area and its records in use.
  char *area = static_cast<char *>(std::malloc(size));
  if (area == nullptr) {
    Unlock();
    std::fprintf(stderr, "ERROR Failed to allocate new buffer of size %u while resizing\n", size);
    return kNoMemory;
  }
  // Records still waiting in an older previous area are written out rather
  // than dropped.
  if (previousArea_ != nullptr) {
    if (mode_ != kTraceTextWithDate && mode_ != kTraceTextShortTime) {
      RenderArea(previousArea_, previousUsed_);
    }
    std::free(previousArea_);
  }
  // The old area is kept rather than rendered here; the next flush writes its records ahead of the
  // new ones. It is null if no record was ever allocated.
  previousArea_ = area_;
  previousUsed_ = area_ != nullptr ? used_ : 0;
  previousLast_ = area_ != nullptr ? last_ : 0;
  area_ = area;
  areaSize_ = size;
  used_ = last_ = 0;
  Unlock();
  std::fprintf(out_, "****** Resizing trace buffer new size is %d bytes.\n",
               static_cast<int>(size));
  std::fflush(out_);
  return 0;
}

void GTraceBuffer::SetProgramInfo(const char *host, const TraceAddress *address, uint16_t port,
                                  uint32_t pid, const char *program,
                                  const char *moduleNameOverride) {
  // Built before the mutex is taken, so writers wait only for the pointer swap. The flags tell a
  // null string from an empty one: a null host prints as "NULL" in the header line, an empty one
  // as nothing.
  auto info = std::make_unique<ProgramInfo>();
  info->hasHost = host != nullptr;
  info->host = host != nullptr ? host : "";
  if (address != nullptr) info->address = *address;
  info->port = port;
  info->pid = pid;
  info->hasProgram = program != nullptr;
  info->program = program != nullptr ? program : "";
  info->hasModuleOverride = moduleNameOverride != nullptr;
  info->moduleOverride = moduleNameOverride != nullptr ? moduleNameOverride : "";
  info->time = LeasedRealtimeNanos() / 1'000'000'000;
  Lock();
  program_ = std::move(info);
  Unlock();
}

// Writes the header line, then records from newest to oldest, until one does not fit. The result
// is zero-terminated and the returned length leaves out that zero. The records stay in the buffer.
size_t GTraceBuffer::DumpToText(char *text, size_t size) {
  if (size == 0) return 0;
  text[0] = '\0';
  size_t length = 0;
  Lock();
  char *line = nullptr;
  size_t line_size = 0;
  FILE *stream = open_memstream(&line, &line_size);
  if (stream != nullptr) {
    WriteHeaderLine(stream, program_ != nullptr ? *program_ : ProgramInfo());
    // The memory stream sets `line` and `line_size` reliably only once it is flushed or closed, so
    // it is closed before they are read.
    std::fclose(stream);
    if (line_size < size) {
      std::memcpy(text, line, line_size + 1);
      length = line_size;
      // The older area follows only when the current one was written in full; otherwise the text
      // would have a gap in the middle.
      if (area_ == nullptr || imageLoaded_ || DumpArea(area_, used_, last_, text, size, &length)) {
        if (previousArea_ != nullptr) {
          DumpArea(previousArea_, previousUsed_, previousLast_, text, size, &length);
        }
      }
    }
    std::free(line);
  }
  Unlock();
  return length;
}

// Answers true when the area is finished, also when it is empty, and false when the text is full
// or no stream could be opened, which tells the caller to stop.
bool GTraceBuffer::DumpArea(char *area, uint32_t used, uint32_t last, char *text, size_t size,
                            size_t *length) {
  if (used == 0) return true;
  for (uint32_t offset = last;;) {
    const auto *record = reinterpret_cast<const TraceRecord *>(area + offset);
    char *line = nullptr;
    size_t line_size = 0;
    RefreshDate(record);
    FILE *stream = open_memstream(&line, &line_size);
    if (stream == nullptr) return false;
    PrintLine(stream, record,
              reinterpret_cast<const uint64_t *>(area + offset + kTraceRecordHeader));
    std::fclose(stream);
    // Keeps one byte for the final zero: with a size of 100 and 60 used, a line of 39 characters
    // fits and one of 40 does not.
    const bool fits = line_size < size - *length;
    if (fits) {
      std::memcpy(text + *length, line, line_size + 1);
      *length += line_size;
    }
    std::free(line);
    if (!fits) return false;
    // Offset 0 is the oldest record. A link that does not point further back would make the walk
    // endless, so it ends the area as well.
    if (offset == 0 || record->previous >= offset) return true;
    offset = record->previous;
  }
}

}  // namespace tesk
