// Offline reading of record areas and the check of outside format texts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/trace/trace_buffer.h"
#include "platform/trace/trace_format_check.h"
#include "platform/trace/trace_source_files.h"
#include "trace_test_support.h"

namespace tesk {
namespace {

// One format text and the record it would print: strings and numbers say how many arguments of
// each kind the record holds, and code says how they are laid out.
struct FormatCheckCase {
  const char *format;
  uint8_t code;
  uint32_t strings, numbers;
  bool fits;
};

// Order matters as well as kind: under kTraceStringThenWords "%s=%d" fits and "%d=%s" does not.
// Too few arguments are refused ("%d %d" with one number), and so is a star width even with two
// numbers to feed it. The last two cases differ only in a lone trailing percent sign.
TEST(TraceFormatCheck, ConversionsMustReadArgumentsOfTheirKind) {
  const std::vector<FormatCheckCase> cases = {
      {"plain", 0, 0, 0, true},
      {"%d %u %lx %llu %p %c %%", 6, 0, 6, true},
      {"%s=%d", kTraceStringThenWords, 1, 1, true},
      {"%d=%s", kTraceStringThenWords, 1, 1, false},
      {"%d %s", kTraceWordsThenString, 1, 1, true},
      {"%d %d %s %s", kTraceWordsThenTwoStrings, 2, 2, true},
      {"%s %s %s", kTraceThreeStrings, 3, 0, true},
      {"%s", 1, 0, 1, false},
      {"%d %d", 1, 0, 1, false},
      {"%n", 1, 0, 1, false},
      {"%*d", 2, 0, 2, false},
      {"%.*s", kTraceStringThenWords, 1, 1, false},
      {"%f", 1, 0, 1, false},
      {"%ls", kTraceStringThenWords, 1, 0, false},
      {"%-08.3d%", 1, 0, 1, false},
      {"%-08.3d", 1, 0, 1, true},
  };
  for (const FormatCheckCase &c : cases) {
    EXPECT_EQ(TraceFormatFitsRecord(c.format, c.code, c.strings, c.numbers), c.fits) << c.format;
  }
}

// Builds a record area by hand in image_, then writes it and a list of format texts to files that
// GTraceBuffer reads back. Tests pass image_.size() as the used length and last_ as the offset of
// the newest record.
class TraceImageTest : public TraceTest {
 protected:
  // Appends one record with a foreign format address.
  void Add(uint64_t format, uint8_t code, const std::vector<std::string> &strings,
           const std::vector<uint64_t> &numbers, uint16_t line) {
    // A string takes a 64-byte slot, which is 8 words, and a number takes one. One string and one
    // number make 9 words, so that record is 40 + 72 = 112 bytes long.
    const uint32_t words = static_cast<uint32_t>(strings.size() * 8 + numbers.size());
    const uint32_t offset = static_cast<uint32_t>(image_.size());
    // The new bytes are zero, which ends any string shorter than its slot.
    image_.resize(offset + 40 + 8 * words);
    TraceRecord r{};
    r.level = 1;
    r.module = 56;
    r.wordCount = static_cast<uint8_t>(words);
    r.typeCode = code;
    r.fileId = file_;
    r.line = line;
    // The end is the offset just past this record, where the next one starts. The first record has
    // no predecessor and gets 0, its own offset.
    r.end = static_cast<uint32_t>(image_.size());
    r.previous = last_;
    r.seconds = 1'700'000'000;
    r.context = 9;
    // Serves as a key only: the dump finds the text by this number in the formats file.
    r.format = reinterpret_cast<const char *>(static_cast<uintptr_t>(format));
    std::memcpy(&image_[offset], &r, sizeof(r));
    char *args = &image_[offset + 40];
    for (size_t i = 0; i < strings.size(); ++i) {
      // A string of 64 bytes or more fills the slot and leaves no terminator.
      std::memcpy(args + 64 * i, strings[i].data(), std::min<size_t>(64, strings[i].size()));
    }
    std::memcpy(args + 64 * strings.size(), numbers.data(), 8 * numbers.size());
    last_ = offset;
  }
  std::string WriteImage() {
    const std::string path = Path("image");
    // Pads a copy, so image_.size() still gives the used length after the file has grown to 4096
    // bytes.
    std::vector<char> full = image_;
    full.resize(4096);
    std::ofstream(path, std::ios::binary).write(full.data(), full.size());
    return path;
  }
  std::string WriteFormats(const std::string &text) {
    const std::string path = Path("formats");
    std::ofstream(path) << text;
    return path;
  }

  std::vector<char> image_;
  uint32_t last_ = 0;
  uint16_t file_ = TraceSourceFileId("/b/src/fs/image.cpp");
};

TEST_F(TraceImageTest, RecordsArePrintedWithTheirFormatTexts) {
  Add(0x1000, kTraceStringThenWords, {"vol"}, {7}, 10);
  Add(0x2000, 2, {}, {5, 6}, 11);
  Add(0x3000, 1, {}, {0x41414141}, 12);              // its format would write memory
  Add(0x1000, kTraceStringThenWords, {std::string(64, 'A')}, {8}, 13);  // unterminated slot
  const std::string formats = WriteFormats(
      "0x1000 opened %s with %d\n0x2000 pair %d %d\n0x3000 bad %s %n\n");
  GTraceBuffer buffer;
  ASSERT_EQ(
      buffer.ReadImage(WriteImage().c_str(), 4096, static_cast<uint32_t>(image_.size()), last_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(buffer.DumpWithFormatFile(formats.c_str(), 3), 0);
  // The fixed 1'700'000'000 seconds is this time in UTC; level 1 and module 56 print as ERROR and
  // Client.
  const std::string prefix = "2023-11-14 22:13:20,0000 ERROR Client fs/image.cpp:";
  // The third record's text does not fit its single number, so it is printed as it stands,
  // conversions included. The unterminated slot yields 63 characters, not 64.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            prefix + "10 Thread: 9 opened vol with 7\n" +
            prefix + "11 Thread: 9 pair 5 6\n" +
            prefix + "12 Thread: 9 bad %s %n\n" +
            prefix + "13 Thread: 9 opened " + std::string(63, 'A') + " with 8\n");
}

// The first record is printed, the unknown address 0x9999 is reported with the list of known
// formats, and the third record never appears although its format is known. The dump still returns
// 0.
TEST_F(TraceImageTest, UnknownFormatEndsTheDumpWithTheFormatList) {
  Add(0x1000, 1, {}, {1}, 1);
  Add(0x9999, 1, {}, {2}, 2);
  Add(0x1000, 1, {}, {3}, 3);
  const std::string formats = WriteFormats("0x1000 n=%d\n");
  GTraceBuffer buffer;
  ASSERT_EQ(
      buffer.ReadImage(WriteImage().c_str(), 4096, static_cast<uint32_t>(image_.size()), last_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(buffer.DumpWithFormatFile(formats.c_str(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2023-11-14 22:13:20,0000 ERROR Client fs/image.cpp:1 Thread: 9 n=1\n"
            "No fmt string found for 0x9999\n"
            "-------- Format String Dump --------\n"
            "0x1000 n=%d\n");
}

TEST_F(TraceImageTest, BrokenRecordChainStopsBeforeTheBrokenRecord) {
  Add(0x1000, 1, {}, {1}, 1);
  Add(0x1000, 1, {}, {2}, 2);
  // A record with one number is 40 + 8 = 48 bytes, so the second starts at 48. Its new end lies
  // far past the 96 bytes in use.
  reinterpret_cast<TraceRecord *>(&image_[48])->end = 100000;  // the second record
  const std::string formats = WriteFormats("0x1000 n=%d\n");
  GTraceBuffer buffer;
  ASSERT_EQ(
      buffer.ReadImage(WriteImage().c_str(), 4096, static_cast<uint32_t>(image_.size()), last_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(buffer.DumpWithFormatFile(formats.c_str(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2023-11-14 22:13:20,0000 ERROR Client fs/image.cpp:1 Thread: 9 n=1\n");
}

// Records start and end on 8-byte boundaries: a record whose end is not
// aligned is corrupt, and neither it nor anything after it is read (the
// next record would sit at an odd offset).
TEST_F(TraceImageTest, RecordWithUnalignedEndStopsTheImage) {
  Add(0x1000, 1, {}, {1}, 1);
  Add(0x1000, 1, {}, {2}, 2);
  Add(0x1000, 1, {}, {3}, 3);
  Add(0x1000, 1, {}, {4}, 4);
  for (uint32_t shift : {1u, 4u, 7u}) {
    std::vector<char> saved = image_;
    // The end was 96 and becomes 97, 100 or 103, all inside the 192 bytes in use, so a bounds
    // check alone would let it through.
    reinterpret_cast<TraceRecord *>(&image_[48])->end += shift;  // the second record
    const std::string formats = WriteFormats("0x1000 n=%d\n");
    GTraceBuffer buffer;
    ASSERT_EQ(
        buffer.ReadImage(WriteImage().c_str(), 4096, static_cast<uint32_t>(image_.size()), last_),
        0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(buffer.DumpWithFormatFile(formats.c_str(), 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "2023-11-14 22:13:20,0000 ERROR Client fs/image.cpp:1 Thread: 9 n=1\n")
        << shift;
    // Without this the shifts would add up from one round to the next.
    image_ = saved;
  }
}

TEST_F(TraceImageTest, BadInputsAreRefused) {
  Add(0x1000, 1, {}, {1}, 1);
  const std::string image = WriteImage();
  const std::string formats = WriteFormats("0x1000 n=%d\n");
  GTraceBuffer buffer;
  testing::internal::CaptureStdout();
  EXPECT_EQ(buffer.ReadImage(nullptr, 4096, 48, 0), 22);
  EXPECT_EQ(buffer.ReadImage(image.c_str(), 0, 0, 0), 22);
  EXPECT_EQ(buffer.ReadImage(Path("none").c_str(), 4096, 48, 0), 22);
  EXPECT_EQ(buffer.ReadImage(image.c_str(), 8192, 48, 0), 22);  // short file
  // The file is long enough here, but the used length of 5000 exceeds the 4096-byte area.
  EXPECT_EQ(buffer.ReadImage(image.c_str(), 4096, 5000, 0), 22);
  // A good read comes first, so that the two refusals after it can only come from the formats
  // file: a missing one, then one with fewer lines than announced.
  ASSERT_EQ(buffer.ReadImage(image.c_str(), 4096, 48, 0), 0);
  EXPECT_EQ(buffer.DumpWithFormatFile(Path("none").c_str(), 1), 22);
  EXPECT_EQ(buffer.DumpWithFormatFile(formats.c_str(), 2), 22);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR in reading trace data. Invalid file : " + Path("none")),
            std::string::npos);
  EXPECT_NE(
      out.find("ERROR in reading trace data. Failed to read 8192 bytes. instead read 4096 bytes"),
      std::string::npos);
  EXPECT_NE(out.find("ERROR in dumping trace data. Failed to read 2 lines instead read 1 lines : "),
            std::string::npos);
}

}  // namespace
}  // namespace tesk
