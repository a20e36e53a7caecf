// The trace log file: set-up, size limits, rotation and the header line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/trace/trace_buffer.h"
#include "platform/trace/trace_source_files.h"
#include "trace_test_support.h"

namespace tesk {
namespace {

// Log's date check drives rotation, so the tests move the clock with each record and make the
// limit 1 byte where they want rotation. They then read the files back and follow the sequence
// numbers.
class TraceLogFileTest : public TraceTest {
 protected:
  // Writes `count` numbered records, each 100 microseconds after the last,
  // so that every record formats a new date.
  void WriteNumbered(GTraceBuffer &buffer, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      // 100'000 ns is one unit of the date's four-digit fraction. Without this step the date would
      // stay the same and the size check, which counts new dates, would not advance.
      clock_.Advance(100'000);
      buffer.Log(file_, 1, TraceModule::Client, TraceLevel::Error, 7, "seq %d", i);
    }
  }
  // Returns the numbers in file order. Lines that do not end in " seq N", such as the header, are
  // skipped, so the result may be empty and callers check that before using front() or back().
  static std::vector<int> Sequence(const std::string &text) {
    std::vector<int> numbers;
    static const std::regex seq(" seq (\\d+)$");
    for (const std::string &line : Lines(text)) {
      std::smatch m;
      if (std::regex_search(line, m, seq)) numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
  }
  uint16_t file_ = TraceSourceFileId("/b/src/fs/writer.cpp");
};

struct SizeCase {
  uint32_t total_mib;
  int files;
  uint64_t per_file_mib;
};

TEST_F(TraceLogFileTest, TotalSizeIsSplitIntoKeptFiles) {
  // The share is rounded down but never below 1 MiB: 1024 / 5 gives 204, 10241 / 5 gives 2048, and
  // both 3 / 5 and 0 / 5 are raised to 1. The 20480 case keeps ten files, so its share is 2048
  // too.
  const std::vector<SizeCase> cases = {
      {1024, 5, 204}, {20480, 10, 2048}, {3, 5, 1}, {10240, 5, 2048}, {10241, 5, 2048}, {0, 5, 1},
  };
  for (const SizeCase &c : cases) {
    GTraceBuffer buffer;
    ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, Path("sized").c_str(), c.total_mib,
                          nullptr, 64), 0);
    EXPECT_EQ(buffer.files_kept(), c.files) << c.total_mib;
    // per_file_mib is 64 bits wide for this product: 2048 MiB is 2147483648 bytes, one more than a
    // 32-bit int holds.
    EXPECT_EQ(buffer.file_limit_bytes(), c.per_file_mib * 1024 * 1024) << c.total_mib;
  }
}

TEST_F(TraceLogFileTest, LogFileThatCannotBeOpenedIsAnError) {
  GTraceBuffer buffer;
  // The folder missing/dir does not exist and Init does not create it, so opening the log fails
  // and Init returns 22 instead of 0.
  EXPECT_EQ(
      buffer.Init(4096, kTraceBinary, true, Path("missing/dir/log").c_str(), 1024, nullptr, 64),
      22);
}

// A path longer than the buffer keeps must be refused, not cut short: the
// cut path would name another file, here one in the same folder.
TEST_F(TraceLogFileTest, OverlongPathIsRefusedNotTruncated) {
  std::string folder = dir_;
  // The length is spread over nested folders because file systems limit a single name, commonly to
  // 255 bytes. A round adds 101 characters, so the loop ends between 800 and 900 unless dir_ is
  // already longer. The name of f's then brings the whole path to kMaxLogPath + 21.
  while (folder.size() < 800) {
    folder += "/" + std::string(100, 'd');
    std::filesystem::create_directory(folder);
  }
  const std::string path =
      folder + "/" + std::string(GTraceBuffer::kMaxLogPath + 20 - folder.size(), 'f');
  ASSERT_GT(path.size(), GTraceBuffer::kMaxLogPath);
  GTraceBuffer buffer;
  EXPECT_EQ(buffer.Init(4096, kTraceBinary, true, path.c_str(), 1024, nullptr, 64), 22);
  // The innermost folder was created empty, so a file opened under a shortened name would show up
  // here. This check must come before the next Init, which does create a file in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // Dropping the last 21 f's leaves exactly kMaxLogPath characters, which shows that the limit
  // itself is still allowed.
  const std::string longest = path.substr(0, GTraceBuffer::kMaxLogPath);
  GTraceBuffer fits;
  EXPECT_EQ(fits.Init(4096, kTraceBinary, true, longest.c_str(), 1024, nullptr, 64), 0);
  EXPECT_TRUE(std::filesystem::exists(longest));
}

TEST_F(TraceLogFileTest, RotationKeepsFiveFilesNewestFirstEachWithHeader) {
  const std::string log = Path("client.log");
  GTraceBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, true, log.c_str(), 1024, nullptr, 64), 0);
  EXPECT_EQ(buffer.file_limit_bytes(), 204ull * 1024 * 1024);
  // With a limit of 1 byte, a file that holds anything is rotated at the next size check, so the
  // record count alone decides where files end.
  buffer.set_file_limit_bytes(1);
  TraceAddress address;
  address.family = 2;
  address.ipv4 = 0x0a010203;
  buffer.SetProgramInfo("node1", &address, 5660, 4242, "fileclient", nullptr);

  // The first date checks the size at once (the file is still empty), then
  // every 10001st does: the file rotates after records 10002, 20003, ...
  const int per_file = GTraceBuffer::kSizeCheckInterval + 1;
  // Writes records 1 to 10002. The date of record 10002 triggers the check before that record is
  // written, so client.log.1 holds 1 to 10001 and 10002 opens the new file.
  WriteNumbered(buffer, 1, 1 + per_file);
  buffer.FlushFile();
  EXPECT_TRUE(std::filesystem::exists(log + ".1"));
  EXPECT_FALSE(std::filesystem::exists(log + ".2"));
  // Goes on to record 70008, which makes seven rotations in all. The newest file then holds the
  // header and record 70008 only.
  WriteNumbered(buffer, 2 + per_file, 6 * per_file);
  buffer.FlushFile();

  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(std::filesystem::exists(log + "." + std::to_string(k)));
  EXPECT_FALSE(std::filesystem::exists(log + ".5"));

  const std::regex header(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{4} Program: fileclient on Host: node1 IP: 10\.1\.2\.3, Port: 5660, PID: 4242)");
  // A higher suffix means an older file. Here .4 starts at record 30004, .3 at 40005, .2 at 50006,
  // .1 at 60007 and the plain name at 70008.
  const std::vector<std::string> oldest_first = {log + ".4", log + ".3", log + ".2", log + ".1",
                                                 log};
  // Eight files were started; the three oldest are gone.
  int previous = 3 * per_file;
  for (const std::string &name : oldest_first) {
    const std::string text = ReadFile(name);
    const auto lines = Lines(text);
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_TRUE(std::regex_match(lines[0], header)) << name << ": " << lines[0];
    const std::vector<int> seq = Sequence(text);
    ASSERT_FALSE(seq.empty()) << name;
    // Together with the loop below, this proves that no record is lost or repeated, either inside
    // a file or where one file passes to the next.
    EXPECT_EQ(seq.front(), previous + 1) << name << " continues the file before it";
    for (size_t i = 1; i < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i - 1] + 1) << name;
    previous = seq.back();
  }
  EXPECT_EQ(previous, 1 + 7 * per_file);
}

// The name is also used as the log's file name, so names must differ and hold no slash. The
// expected tail leaves out the date, which is checked separately.
struct HeaderCase {
  const char *name;
  const char *host;
  TraceAddress address;
  const char *expected_tail;
};

TEST_F(TraceLogFileTest, HeaderLineShowsTheProgramsAddress) {
  // The family decides which field is printed: 23 takes ipv6, with its run of zeros shortened to
  // "::", and 2 takes ipv4, highest byte first, so 0xc0a80a01 gives 192.168.10.1.
  TraceAddress v6;
  v6.family = 23;
  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::copy(std::begin(bytes), std::end(bytes), v6.ipv6);
  TraceAddress v4;
  v4.family = 2;
  v4.ipv4 = 0xc0a80a01;
  const std::vector<HeaderCase> cases = {
      {"IPv4", "h4", v4, "Program: prog on Host: h4 IP: 192.168.10.1, Port: 7, PID: 9"},
      {"IPv6", "h6", v6, "Program: prog on Host: h6 IP: 2001:db8::1, Port: 7, PID: 9"},
      {"no address, no host", nullptr, TraceAddress{},
       "Program: prog on Host: NULL IP: Invalid IP, Port: 7, PID: 9"},
  };
  for (const HeaderCase &c : cases) {
    const std::string log = Path(c.name);
    GTraceBuffer buffer;
    ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, log.c_str(), 1024, nullptr, 64), 0);
    buffer.set_file_limit_bytes(1);
    buffer.SetProgramInfo(c.host, &c.address, 7, 9, "prog", nullptr);
    // The last of these 10002 records causes the rotation, so the file read below starts with a
    // header written after SetProgramInfo.
    WriteNumbered(buffer, 1, GTraceBuffer::kSizeCheckInterval + 2);
    buffer.FlushFile();
    const auto lines = Lines(ReadFile(log));
    ASSERT_FALSE(lines.empty()) << c.name;
    // The date and the blank after it take 25 characters. Seconds and fraction are left open
    // because the writes move the clock by about one second.
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, 25),
                                 std::regex(R"(2023-11-14 22:13:\d\d,\d{4} )")))
        << lines[0];
    EXPECT_EQ(lines[0].substr(25), c.expected_tail) << c.name;
  }
}

TEST_F(TraceLogFileTest, NoHeaderWithoutProgramInformation) {
  const std::string log = Path("plain");
  GTraceBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, log.c_str(), 1024, nullptr, 64), 0);
  buffer.set_file_limit_bytes(1);
  WriteNumbered(buffer, 1, GTraceBuffer::kSizeCheckInterval + 2);
  buffer.FlushFile();
  const auto lines = Lines(ReadFile(log));
  // The single line is record 10002, the one that caused the rotation. A header would have made it
  // two.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" seq 10002"), std::string::npos);
}

TEST_F(TraceLogFileTest, SmallFilesAreNotRotated) {
  const std::string log = Path("small");
  GTraceBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, log.c_str(), 1024, nullptr, 64), 0);
  buffer.set_file_limit_bytes(100 * 1024 * 1024);
  // The 20005 records pass the size check at 1, 10002 and 20003, each time far below 100 MiB.
  WriteNumbered(buffer, 1, 2 * GTraceBuffer::kSizeCheckInterval + 5);
  buffer.FlushFile();
  EXPECT_FALSE(std::filesystem::exists(log + ".1"));
  EXPECT_EQ(Sequence(ReadFile(log)).size(), 2u * GTraceBuffer::kSizeCheckInterval + 5);
}

// When the file cannot be renamed, logging goes on in a file of the same
// name, without a header, and nothing is lost after that point.
TEST_F(TraceLogFileTest, FailedRenameKeepsLogging) {
  const std::string log = Path("gone");
  GTraceBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, log.c_str(), 1024, nullptr, 64), 0);
  buffer.set_file_limit_bytes(1);
  // Program information is set so that the header missing at the end can only come from the failed
  // rename.
  buffer.SetProgramInfo("h", nullptr, 0, 0, "p", nullptr);
  WriteNumbered(buffer, 1, 5);
  buffer.FlushFile();
  // Removes the name while the stream stays open, so records 6 to 10001 go to a file that no
  // longer has a name. At record 10002 the rename finds nothing to move and a new file is opened,
  // which ends with record 10007.
  ASSERT_EQ(unlink(log.c_str()), 0);
  WriteNumbered(buffer, 6, GTraceBuffer::kSizeCheckInterval + 2);
  buffer.FlushFile();
  EXPECT_FALSE(std::filesystem::exists(log + ".1"));
  const auto seq = Sequence(ReadFile(log));
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.back(), 5 + GTraceBuffer::kSizeCheckInterval + 2);
  EXPECT_EQ(ReadFile(log).find("Program:"), std::string::npos);
}

TEST_F(TraceLogFileTest, RedirectedOutputIsNeitherWatchedNorRotated) {
  const std::string log = Path("watched");
  GTraceBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, kTraceTextWithDate, false, log.c_str(), 1024, nullptr, 64), 0);
  buffer.set_file_limit_bytes(1);
  FILE *other = std::fopen(Path("other").c_str(), "w");
  ASSERT_NE(other, nullptr);
  // From here records go to the test's own stream, which the test closes itself after the last
  // flush. The 1-byte limit would have rotated at record 10002, yet all 10002 records stay in this
  // one file.
  buffer.SetOutputFile(other);
  WriteNumbered(buffer, 1, GTraceBuffer::kSizeCheckInterval + 2);
  buffer.FlushFile();
  EXPECT_FALSE(std::filesystem::exists(log + ".1"));
  EXPECT_EQ(Sequence(ReadFile(Path("other"))).size(), GTraceBuffer::kSizeCheckInterval + 2u);
  std::fclose(other);
}

}  // namespace
}  // namespace tesk
