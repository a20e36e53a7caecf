// Offline reading of record areas written out by another process.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/trace/trace_buffer.h"
#include "platform/trace/trace_format_check.h"

namespace tesk {

// The new area replaces the old one only after the file was read in full, so each error return
// leaves the buffer as it was.
int GTraceBuffer::ReadImage(const char *path, uint32_t areaSize, uint32_t used,
                            uint32_t lastOffset) {
  if (path == nullptr || areaSize == 0 || used > areaSize || lastOffset >= areaSize)
    return kInvalid;
  FILE *in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::printf("ERROR in reading trace data. Invalid file : %s\n", path);
    return kInvalid;
  }
  char *area = static_cast<char *>(std::malloc(areaSize));
  if (area == nullptr) {
    std::fclose(in);
    std::printf("ERROR in reading trace data. Failed to allocate %u for trace buffer\n", areaSize);
    return kNoMemory;
  }
  const size_t got = std::fread(area, 1, areaSize, in);
  std::fclose(in);
  // The file must hold the whole area, not just the used bytes; bytes beyond areaSize are ignored.
  if (got != areaSize) {
    std::printf("ERROR in reading trace data. Failed to read %u bytes. instead read %ld bytes\n",
                areaSize, static_cast<long>(got));
    std::free(area);
    return kInvalid;
  }
  std::free(area_);
  std::free(previousArea_);
  previousArea_ = nullptr;
  previousUsed_ = previousLast_ = 0;
  area_ = area;
  areaSize_ = areaSize;
  used_ = used;
  last_ = lastOffset;
  mode_ = kTraceBinary;
  locking_ = false;
  program_.reset();
  dateText_[0] = '\0';
  lastSeconds_ = -1;
  imageLoaded_ = true;
  // Runs last because it walks area_ and used_ as set above; it then replaces used_ and last_ with
  // what the walk found.
  SanitizeImage();
  return 0;
}

// Follows the end offsets from 0 and cuts the area at the first malformed record. Since each kept
// end lies beyond its record's start and within used_, later walks over the image move forward and
// stop. With no valid record, used_ and last_ become 0.
void GTraceBuffer::SanitizeImage() {
  const uint32_t slotWords = slotSize_ / 8;
  uint32_t offset = 0;
  uint32_t last = 0;
  while (offset < used_) {
    auto *record = reinterpret_cast<TraceRecord *>(area_ + offset);
    // Records start and end on 8-byte boundaries; any other end is corrupt.
    if (used_ - offset < kTraceRecordHeader || record->end <= offset || record->end > used_ ||
        record->end % 8 != 0 ||
        record->end - offset < kTraceRecordHeader + 8ull * record->wordCount) {
      break;
    }
    char *args = area_ + offset + kTraceRecordHeader;
    const uint32_t n = record->wordCount;
    if (record->typeCode == kTraceText) {
      // The text fills all argument words: with n = 2 the zero goes to byte 15.
      if (n > 0) args[8 * n - 1] = '\0';
    } else {
      // With 64-byte slots the zeros go to bytes 63, 127 and so on; the word count test keeps them
      // inside the record.
      for (uint32_t i = 0; i < TraceStringSlots(record->typeCode) && (i + 1) * slotWords <= n;
           ++i) {
        args[(i + 1) * slotSize_ - 1] = '\0';
      }
    }
    last = offset;
    offset = record->end;
  }
  used_ = offset;
  last_ = last;
}

int GTraceBuffer::DumpWithFormatFile(const char *formatPath, int lineCount) {
  out_ = stdout;
  ownsOut_ = false;
  fileActive_ = false;
  FILE *in = formatPath != nullptr ? std::fopen(formatPath, "r") : nullptr;
  if (in == nullptr) {
    std::printf("ERROR in dumping trace data. Invalid format string file : %s\n",
                formatPath != nullptr ? formatPath : "(nil)");
    return kInvalid;
  }
  struct Entry {
    uint64_t address;
    std::string format;
  };
  std::vector<Entry> entries;
  char line[512];
  while (std::fgets(line, sizeof(line), in) != nullptr) {
    char *rest = nullptr;
    // A line "4010 open %s" gives address 0x4010 and format "open %s". Lines without a hex number
    // followed by a space are skipped and do not count towards lineCount.
    const uint64_t address = std::strtoull(line, &rest, 16);
    if (rest == line || *rest != ' ') continue;
    std::string format(rest + 1);
    while (!format.empty() && (format.back() == '\n' || format.back() == '\r')) format.pop_back();
    if (format.size() > 256) format.resize(256);
    entries.push_back({address, format});
  }
  std::fclose(in);
  if (static_cast<int>(entries.size()) != lineCount) {
    std::printf("ERROR in dumping trace data. Failed to read %d lines instead read %d lines : %s\n",
                lineCount, static_cast<int>(entries.size()), formatPath);
    return kInvalid;
  }
  const uint32_t slotWords = slotSize_ / 8;
  size_t found = 0;
  for (uint32_t offset = 0; area_ != nullptr && offset < used_;) {
    const auto *record = reinterpret_cast<const TraceRecord *>(area_ + offset);
    const uint64_t address = reinterpret_cast<uintptr_t>(record->format);
    // Reuses the match of the record before, so a run of records with one format needs a single
    // search; entries.size() stands for not found. For a repeated address the first entry wins.
    if (found >= entries.size() || entries[found].address != address) {
      found = entries.size();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].address == address) {
          found = i;
          break;
        }
      }
    }
    // The first unknown address ends the dump: the loaded table is printed for comparison and the
    // result is still 0.
    if (found == entries.size()) {
      std::printf("No fmt string found for %p\n", static_cast<const void *>(record->format));
      std::printf("-------- Format String Dump --------\n");
      for (const Entry &e : entries) {
        std::printf("%p %s\n", reinterpret_cast<const void *>(static_cast<uintptr_t>(e.address)),
                    e.format.c_str());
      }
      return 0;
    }
    // A format that does not fit the record's arguments is shown as text.
    TraceRecord shown = *record;
    // Only the copy is changed: the area keeps the other process's address, which serves for
    // comparing but not for reading.
    shown.format = entries[found].format.c_str();
    const uint32_t strings =
        record->typeCode == kTraceText ? 0 : TraceStringSlots(record->typeCode);
    // One string in 64-byte slots takes 8 words, so a count of 10 leaves 2 numbers; the comparison
    // keeps the unsigned subtraction from wrapping.
    const uint32_t numbers = record->wordCount >= strings * slotWords
                                 ? record->wordCount - strings * slotWords : 0;
    if (record->typeCode != kTraceText && record->typeCode != kTraceNoArgs &&
        !TraceFormatFitsRecord(shown.format, record->typeCode, strings, numbers)) {
      shown.typeCode = kTraceNoArgs;
    }
    RefreshDate(&shown);
    PrintLine(out_, &shown,
              reinterpret_cast<const uint64_t *>(area_ + offset + kTraceRecordHeader));
    offset = record->end;
  }
  std::fflush(out_);
  return 0;
}

}  // namespace tesk
