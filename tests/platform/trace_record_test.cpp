// Rendering of trace records into text lines.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/trace/trace_buffer.h"
#include "platform/trace/trace_source_files.h"
#include "trace_test_support.h"

namespace tesk {
namespace {

// Context word passed with most records. The Client module prints it as "Thread: 42", and a fixed
// value lets whole lines be compared.
constexpr uint64_t kThread = 42;

// Starts each test with an empty binary-mode buffer and a clock that moves only on Advance, so
// expected dates can be written out in full.
class TraceRecordTest : public TraceTest {
 protected:
  // Set-up is done here and not in a constructor because ASSERT_EQ needs a void function. If it
  // fails, the test body is not run.
  void SetUp() override {
    file_ = TraceSourceFileId("/home/build/tesk/src/fs/client.cpp");
    // The 64 is the size of a string slot: 63 characters and the terminator.
    ASSERT_EQ(buffer_.Init(4096, kTraceBinary, true, Path("log").c_str(), 1024, nullptr, 64), 0);
  }
  // Renders what was collected, then returns the whole file, including lines from earlier flushes.
  // Tests that flush repeatedly therefore look at the last line.
  std::string Flushed() {
    buffer_.Flush(true, true);
    return ReadFile(Path("log"));
  }

  // As a member of the derived class, the buffer is destroyed before the base class restores the
  // clock and removes the folder that holds the log.
  GTraceBuffer buffer_;
  uint16_t file_ = 0;
};

TEST_F(TraceRecordTest, LineHasDateLevelModuleFileLineThenMessage) {
  // 123'456'789 ns is 1234.56 units, and the fraction is dropped, not rounded up to 1235.
  clock_.Advance(123'456'789);  // ,1234: units of 100 microseconds
  buffer_.Log(file_, 77, TraceModule::Client, TraceLevel::Error, kThread,
              "FennClient::Open: cluster %s failed: %d", "my.cluster", 5);
  EXPECT_EQ(Flushed(),
            "2023-11-14 22:13:20,1234 ERROR Client fs/client.cpp:77 Thread: 42 "
            "FennClient::Open: cluster my.cluster failed: 5\n");
}

TEST_F(TraceRecordTest, DateFollowsTheClockAcrossTheHour) {
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Info, kThread, "a");
  // 22:13:20 plus 39:59 is 22:53:19, and the extra 50 microseconds print as ,0000. They still
  // count in the clock: the next step of 1.00095 s brings the total to 2400.001 s, which prints as
  // 22:53:20,0010.
  clock_.Advance(2'399'000'050'000);  // +39:59, 50 microseconds short of a unit
  buffer_.Log(file_, 2, TraceModule::Client, TraceLevel::Info, kThread, "b");
  clock_.Advance(1'000'950'000);  // next hour, ,0010
  buffer_.Log(file_, 3, TraceModule::Client, TraceLevel::Info, kThread, "c");
  clock_.Advance(-7'200'000'000'000);  // two hours back: the hour cache must miss
  buffer_.Log(file_, 4, TraceModule::Client, TraceLevel::Info, kThread, "d");
  const auto lines = Lines(Flushed());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 24), "2023-11-14 22:13:20,0000");
  EXPECT_EQ(lines[1].substr(0, 24), "2023-11-14 22:53:19,0000");
  EXPECT_EQ(lines[2].substr(0, 24), "2023-11-14 22:53:20,0010");
  EXPECT_EQ(lines[3].substr(0, 24), "2023-11-14 20:53:20,0010");
}

struct MessageCase {
  const char *name;
  // Makes one Log call with the given buffer and file id. The message is what must follow the
  // fixed prefix.
  std::function<void(GTraceBuffer &, uint16_t)> write;
  std::string message;
};

TEST_F(TraceRecordTest, ArgumentFormsRenderTheirMessage) {
  const std::string long_text(100, 'x');
  // A typed variable is needed: a bare nullptr would reach Log as std::nullptr_t and not as a null
  // string.
  const char *null_text = nullptr;
  // Taking the arguments by value turns literals into const char pointers, as in a normal call,
  // and keeps a std::string alive until Log returns.
  const auto L = [](GTraceBuffer &b, uint16_t f, auto... args) {
    b.Log(f, 9, TraceModule::Client, TraceLevel::Error, kThread, args...);
  };
  const std::vector<MessageCase> cases = {
      {"no arguments: the format is printed literally",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "100%d done %s"); }, "100%d done %s"},
      {"numbers only",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "%d %u %lld %#x", -1, 2u, -3LL, 255); },
       "-1 2 -3 0xff"},
      {"seventeen numbers",
       [&](GTraceBuffer &b, uint16_t f) {
         L(b, f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9,
           10, 11, 12, 13, 14, 15, 16, 17);
       },
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"},
      {"one string then numbers",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "%s=%d", "cid", 2049); }, "cid=2049"},
      {"two strings then numbers",
       [&](GTraceBuffer &b, uint16_t f) {
         L(b, f, "%s %s %lu %d", "a", std::string("b"), 7ul, -8);
       },
       "a b 7 -8"},
      {"three strings", [&](GTraceBuffer &b, uint16_t f) { L(b, f, "%s/%s/%s", "x", "y", "z"); },
       "x/y/z"},
      {"four strings",
       [&](GTraceBuffer &b, uint16_t f) {
         // The view covers only the first of two d's and has no terminator after it, so the result
         // "abcd" shows that its length is respected.
         L(b, f, "%s%s%s%s", "a", "b", "c", std::string_view("dd", 1));
       },
       "abcd"},
      {"numbers then a string",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "%d.%d %s", 1, 2, "v"); }, "1.2 v"},
      {"numbers then two strings",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "%d %s %s", 3, "p", "q"); }, "3 p q"},
      {"a long string is cut to 63 characters",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "[%s]", long_text.c_str()); },
       "[" + std::string(63, 'x') + "]"},
      {"a null string prints (nil)",
       [&](GTraceBuffer &b, uint16_t f) { L(b, f, "[%s]", null_text); }, "[(nil)]"},
      {"an enum and a pointer are numbers",
       [&](GTraceBuffer &b, uint16_t f) {
         // The enum is passed without a cast and prints as its numeric value, 59.
         L(b, f, "%d %p", TraceModule::Inode, reinterpret_cast<void *>(0x1000));
       },
       "59 0x1000"},
  };
  for (const MessageCase &c : cases) {
    c.write(buffer_, file_);
    const auto lines = Lines(Flushed());
    ASSERT_FALSE(lines.empty()) << c.name;
    const std::string prefix = "2023-11-14 22:13:20,0000 ERROR Client fs/client.cpp:9 Thread: 42 ";
    EXPECT_EQ(lines.back(), prefix + c.message) << c.name;
  }
}

struct ContextCase {
  TraceModule module;
  uint64_t context;
  // Includes the blank that separates it from the message, or is empty when the module prints no
  // context.
  std::string printed;
};

TEST_F(TraceRecordTest, ContextWordIsPrintedInTheModulesForm) {
  // For RPC the top two bits select the form: 1 means a port from bit 32 up and an IPv4 address in
  // the low 32 bits, while 3 prints nothing here. NFSD has the address in the high half and prints
  // the low half in hex, so 0x00000abc becomes 0xabc.
  const std::vector<ContextCase> cases = {
      {TraceModule::RPC, (1ull << 62) | (5660ull << 32) | 0x0a010203, "10.1.2.3:5660 "},
      {TraceModule::RPC, (3ull << 62) | 0x0a010203, ""},
      {TraceModule::Global, kThread, ""},
      {TraceModule::NFSD, 0x0a01020300000abcull, "10.1.2.3:0xabc "},
      {TraceModule::StreamsClient, kThread, "Thread: 42 "},
  };
  for (const ContextCase &c : cases) {
    buffer_.Log(file_, 5, c.module, TraceLevel::Error, c.context, "m");
    const auto lines = Lines(Flushed());
    const std::string module = kTraceModules[static_cast<int>(c.module)].name;
    EXPECT_EQ(lines.back(), "2023-11-14 22:13:20,0000 ERROR " + module + " fs/client.cpp:5 " +
                                c.printed + "m");
  }
}

TEST_F(TraceRecordTest, BinaryModeCollectsUntilFlushButFatalFlushesAtOnce) {
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "kept");
  EXPECT_EQ(ReadFile(Path("log")), "");
  // No flush is called after this. The fatal record itself brings out the one collected before it,
  // and the older record still comes first.
  buffer_.Log(file_, 2, TraceModule::Client, TraceLevel::Fatal, kThread, "fatal %d", 1);
  const auto lines = Lines(ReadFile(Path("log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ERROR Client fs/client.cpp:1 Thread: 42 kept"), std::string::npos);
  EXPECT_NE(lines[1].find("FATAL Client fs/client.cpp:2 Thread: 42 fatal 1"), std::string::npos);
}

TEST_F(TraceRecordTest, FullAreaIsFlushedAndNothingIsLost) {
  GTraceBuffer small;
  // Init raises a size that is too small to 1024, whereas Resize refuses one.
  ASSERT_EQ(small.Init(100, kTraceBinary, true, Path("small").c_str(), 1024, nullptr, 64), 0);
  EXPECT_EQ(small.area_size(), 1024u);  // the minimum
  for (int i = 0; i < 100; ++i) {
    small.Log(file_, 3, TraceModule::Client, TraceLevel::Error, kThread, "record %d of %d", i, 100);
  }
  small.Flush(true, true);
  const auto lines = Lines(ReadFile(Path("small")));
  ASSERT_EQ(lines.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(lines[i].find("record " + std::to_string(i) + " of 100"), std::string::npos);
  }
  // With 256-byte string slots four strings need more than the whole area:
  // the record is dropped, not written past the area, and the buffer goes on.
  GTraceBuffer wide;
  // Four slots of 256 bytes already fill the 1024-byte area, leaving no room for the rest of the
  // record. Two slots take 512 and fit.
  ASSERT_EQ(wide.Init(1024, kTraceBinary, true, Path("wide").c_str(), 1024, nullptr, 256), 0);
  const char *s = "s";
  wide.Log(file_, 4, TraceModule::Client, TraceLevel::Error, kThread, "%s%s%s%s", s, s, s, s);
  wide.Log(file_, 5, TraceModule::Client, TraceLevel::Error, kThread, "%s and %s", s, s);
  wide.Flush(true, true);
  const auto wide_lines = Lines(ReadFile(Path("wide")));
  ASSERT_EQ(wide_lines.size(), 1u);
  EXPECT_NE(wide_lines[0].find("fs/client.cpp:5 Thread: 42 s and s"), std::string::npos);
  // Three 328-byte slots make a record of exactly the area's 1024 bytes: it
  // is kept, and the next record finds the area full and flushes it first.
  GTraceBuffer exact;
  // Three slots take 984 bytes, and the remaining 40 are the rest of the record. This is the edge
  // between a record that is kept and one that is dropped.
  ASSERT_EQ(exact.Init(1024, kTraceBinary, true, Path("exact").c_str(), 1024, nullptr, 328), 0);
  exact.Log(file_, 6, TraceModule::Client, TraceLevel::Error, kThread, "%s-%s-%s", "a", "b", "c");
  exact.Log(file_, 7, TraceModule::Client, TraceLevel::Error, kThread, "after");
  exact.Flush(true, true);
  const auto exact_lines = Lines(ReadFile(Path("exact")));
  ASSERT_EQ(exact_lines.size(), 2u);
  EXPECT_NE(exact_lines[0].find("fs/client.cpp:6 Thread: 42 a-b-c"), std::string::npos);
  EXPECT_NE(exact_lines[1].find("fs/client.cpp:7 Thread: 42 after"), std::string::npos);
}

TEST_F(TraceRecordTest, TextModesPrintAtOnce) {
  buffer_.SetOutputMode(kTraceTextWithDate);
  buffer_.Log(file_, 8, TraceModule::Client, TraceLevel::Warn, kThread, "now %d", 1);
  // In text mode LogText writes the text alone, without date, level or file. Only a record
  // rendered from binary gets the prefix.
  buffer_.LogText(file_, 9, TraceModule::Client, TraceLevel::Warn, kThread, "a whole text");
  buffer_.FlushFile();
  EXPECT_EQ(ReadFile(Path("log")),
            "2023-11-14 22:13:20,0000 WARN Client fs/client.cpp:8 Thread: 42 now 1\n"
            "a whole text\n");

  GTraceBuffer short_time;
  ASSERT_EQ(
      short_time.Init(4096, kTraceTextShortTime, false, Path("short").c_str(), 1024, nullptr, 64),
      0);
  short_time.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "one");
  // Two steps of half a second. The short form prints the time only when the second changes, so
  // "two" at 22:13:20.5 has none and "three" at 22:13:21 has it again.
  clock_.Advance(500'000'000);
  short_time.Log(file_, 2, TraceModule::Client, TraceLevel::Error, kThread, "two");
  clock_.Advance(500'000'000);
  short_time.Log(file_, 3, TraceModule::Client, TraceLevel::Error, kThread, "three");
  short_time.FlushFile();
  EXPECT_EQ(ReadFile(Path("short")),
            "22:13:20 fs/client.cpp:1 one\n"
            "fs/client.cpp:2 two\n"
            "22:13:21 fs/client.cpp:3 three\n");
}

TEST_F(TraceRecordTest, SwitchingToTextRendersCollectedRecordsFirst) {
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "collected");
  buffer_.LogText(file_, 2, TraceModule::Client, TraceLevel::Error, kThread, "text record");
  // The switch must render the collected records before it takes effect, or "direct" would reach
  // the file ahead of them.
  buffer_.SetOutputMode(kTraceTextWithDate);
  buffer_.Log(file_, 3, TraceModule::Client, TraceLevel::Error, kThread, "direct");
  buffer_.FlushFile();
  const auto lines = Lines(ReadFile(Path("log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("fs/client.cpp:1 Thread: 42 collected"), std::string::npos);
  // Rendered from binary, a text record gets the full prefix.
  EXPECT_EQ(lines[1],
            "2023-11-14 22:13:20,0000 ERROR Client fs/client.cpp:2 Thread: 42 text record");
  EXPECT_NE(lines[2].find("fs/client.cpp:3 Thread: 42 direct"), std::string::npos);
}

TEST_F(TraceRecordTest, ResizeKeepsEveryCollectedRecord) {
  // 1023 is one byte below the minimum and is refused with 22, leaving the buffer usable at its
  // old size.
  EXPECT_EQ(buffer_.Resize(1023), 22);
  EXPECT_EQ(buffer_.Resize(4096), 0);
  EXPECT_EQ(ReadFile(Path("log")), "");  // same size: nothing printed
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "first");
  // Growing and later shrinking both happen while a record is waiting in the area, so each resize
  // has to carry or print it without changing the order.
  EXPECT_EQ(buffer_.Resize(8192), 0);
  buffer_.Log(file_, 2, TraceModule::Client, TraceLevel::Error, kThread, "second");
  EXPECT_EQ(buffer_.Resize(2048), 0);
  buffer_.Log(file_, 3, TraceModule::Client, TraceLevel::Error, kThread, "third");
  const std::string text = Flushed();
  const size_t first = text.find("Thread: 42 first");
  const size_t second = text.find("Thread: 42 second");
  const size_t third = text.find("Thread: 42 third");
  // A missing text gives npos, the largest size_t, which would pass the "less than" checks below.
  // Presence is therefore tested first.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(text.find("****** Resizing trace buffer new size is 8192 bytes.\n"), std::string::npos);
}

TEST_F(TraceRecordTest, ModuleNameOverrideReplacesTheModule) {
  // The last argument replaces the module name in the line, although the record is still logged
  // for Client. The address may be null.
  buffer_.SetProgramInfo("host", nullptr, 0, 1, "prog", "MyTool");
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "x");
  EXPECT_EQ(Flushed(), "2023-11-14 22:13:20,0000 ERROR MyTool fs/client.cpp:1 Thread: 42 x\n");
}

TEST(TraceSourceFiles, NamesAreRelativeToTheSourceTreeAndIdsStable) {
  const uint16_t a = TraceSourceFileId("/x/y/src/rpc/dispatcher.cpp");
  // Only the part after src/ counts, so two checkouts in different places give the same id. For
  // test sources the part after tests/ is used.
  EXPECT_EQ(a, TraceSourceFileId("/other/checkout/src/rpc/dispatcher.cpp"));
  EXPECT_STREQ(TraceSourceFileName(a), "rpc/dispatcher.cpp");
  EXPECT_STREQ(TraceSourceFileName(TraceSourceFileId("/w/tests/platform/x_test.cpp")),
               "platform/x_test.cpp");
  EXPECT_STREQ(TraceSourceFileName(65000), "Unknown");
}

}  // namespace
}  // namespace tesk

namespace tesk {
namespace {

TEST_F(TraceRecordTest, ConcurrentWritersNeverMixRecords) {
  GTraceBuffer shared;
  // A 2048-byte area fills many times during 8000 records, so writers keep running into flushes
  // started by one another.
  ASSERT_EQ(shared.Init(2048, kTraceBinary, true, Path("shared").c_str(), 1024, nullptr, 64), 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The references
    // stay valid because all threads are joined before the test ends.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        shared.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "%s %d %d",
                   "writer", t, i);
      }
    });
  }
  for (std::thread &w : writers) w.join();
  shared.Flush(true, true);
  std::set<std::pair<int, int>> seen;
  for (const std::string &line : Lines(ReadFile(Path("shared")))) {
    int t = -1, i = -1;
    // Two converted numbers mean that the whole prefix before them matched, so a line mixed from
    // two records fails here.
    ASSERT_EQ(
        std::sscanf(line.c_str(),
                    "2023-11-14 22:13:20,0000 ERROR Client fs/client.cpp:1 Thread: 42 writer %d %d",
                    &t, &i),
        2)
        << line;
    seen.emplace(t, i);
  }
  // Four writers with 2000 records each give 8000 different pairs, so a lost record makes the set
  // smaller.
  EXPECT_EQ(seen.size(), 8000u);
}

TEST_F(TraceRecordTest, DumpToTextGivesHeaderThenRecordsNewestFirstWithinTheBuffer) {
  TraceAddress address;
  address.family = 2;
  address.ipv4 = 0x7f000001;
  buffer_.SetProgramInfo("h", &address, 1, 2, "p", nullptr);
  buffer_.Log(file_, 1, TraceModule::Client, TraceLevel::Error, kThread, "oldest");
  // Resizes between the records to show that the dump still reaches the one logged before it. The
  // resize itself adds no line to the dump.
  ASSERT_EQ(buffer_.Resize(2048), 0);
  buffer_.Log(file_, 2, TraceModule::Client, TraceLevel::Error, kThread, "middle");
  buffer_.Log(file_, 3, TraceModule::Client, TraceLevel::Error, kThread, "newest");

  const std::string header =
      "2023-11-14 22:13:20,0000 Program: p on Host: h IP: 127.0.0.1, Port: 1, PID: 2\n";
  const std::string prefix = "2023-11-14 22:13:20,0000 ERROR Client fs/client.cpp:";
  const std::string all = header + prefix + "3 Thread: 42 newest\n" + prefix +
                          "2 Thread: 42 middle\n" + prefix + "1 Thread: 42 oldest\n";
  std::vector<char> text(1000, '#');
  // The returned length leaves out the terminator.
  EXPECT_EQ(buffer_.DumpToText(text.data(), text.size()), all.size());
  EXPECT_EQ(std::string(text.data()), all);

  // Only whole lines, always terminated.
  const size_t two_lines =
      header.size() + prefix.size() + std::string("3 Thread: 42 newest\n").size();
  // The first size has room for exactly the header, one record and the terminator. The second has
  // nine bytes more, too few for another record, so the result is the same.
  for (size_t size : {two_lines + 1, two_lines + 10}) {
    std::vector<char> cut(size + 4, '#');
    EXPECT_EQ(buffer_.DumpToText(cut.data(), size), two_lines) << size;
    EXPECT_EQ(std::string(cut.data()), all.substr(0, two_lines)) << size;
    // The vector is four bytes longer than the size passed in, so a write past the end would
    // overwrite this mark.
    EXPECT_EQ(cut[size], '#');
  }
  std::vector<char> tiny(10, '#');
  // Not even the header fits into 10 bytes, so the result is an empty but terminated string.
  EXPECT_EQ(buffer_.DumpToText(tiny.data(), 10), 0u);
  EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
}  // namespace tesk
