// The trace lines the data path writes: reads, syncs, advice, hole
// punching, chunk fid fetches, cluster scans, page-cache fills by the
// read-ahead workers and the deferred access-time updates, each checked in
// the text the library writes at debug level.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clocked_fixture.h"
#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/data/cached_reader.h"
#include "fs/data/read_ahead.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Outcome;

// Nanoseconds, the unit in which the test clock is advanced.
constexpr int64_t kSecond = 1'000'000'000;
// A line from a module outside this list stays at that module's normal level, so a test that
// expects debug text from another module has to add it here.
const TraceModule kModules[] = {TraceModule::Client, TraceModule::Fidmap, TraceModule::ReadAhead,
                                TraceModule::ProfileRpc};

// The text the library writes while `fn` runs, with the data path's
// modules at DEBUG.
std::string TraceOf(const std::function<void()> &fn) {
  // Creates the trace only when the process has none yet. The levels are raised before the capture
  // starts, and FlushAll must come before the captured text is fetched, or lines still held in the
  // trace would be missing. Afterwards the modules go to the default level, not to whatever they
  // had before. Since gtest supports one stderr capture at a time, `fn` must not call TraceOf
  // itself.
  GTrace *trace = CurrentTrace();
  if (trace == nullptr) {
    InitTrace(nullptr, nullptr, 64);
    trace = CurrentTrace();
  }
  for (TraceModule module : kModules) trace->SetModuleLevel(static_cast<int>(module), 4);
  testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  std::string text = testing::internal::GetCapturedStderr();
  for (TraceModule module : kModules) {
    trace->SetModuleLevel(static_cast<int>(module), kTraceLevelDefault);
  }
  return text;
}

// Gives the dotted form the trace lines use, for example 2049.77.5 for cid 2049, cinum 77 and uniq
// 5.
std::string FidText(const PlainFid &fid) {
  return std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." + std::to_string(fid.uniq);
}

fs::FidMsg FidMsgOf(const PlainFid &fid) {
  fs::FidMsg msg;
  msg.set_cid(fid.cid);
  msg.set_cinum(fid.cinum);
  msg.set_uniq(fid.uniq);
  return msg;
}

// A file named `name` whose first chunk holds `size` bytes, written at the
// server so that the client knows none of its chunk fids yet.
Inode *FileWith(DataFixture &f, const std::string &name, size_t size) {
  Inode *inode = f.NewFile(name);
  FileAttr attr = inode->CachedAttr();
  // The expected lines name the file, so the attributes stored back into the inode must carry its
  // name.
  attr.SetName(name);
  inode->SetCachedAttr(attr, false);
  testcluster::SimFid chunk;
  // The chunk needs a fid in the store before the bytes are written there.
  EXPECT_EQ(f.store().Allocate(f.SimFidOf(inode), 0, &chunk), 0);
  f.store().Write(f.SimFidOf(inode), 0, Pattern(size, 7));
  // The client took no part in the write, so its cached size has to be raised by hand; reads
  // beyond the cached end return 0 bytes without data.
  inode->GrowCachedSize(size);
  return inode;
}

// Returns the byte count, or the negated error: a refusal with status 13 comes back as -13.
int64_t ReadFrom(DataFixture &f, Inode *inode, uint64_t at, uint32_t length) {
  std::string out(length, '\0');
  bool eof = false;
  return f.data().ReadRPCWithRetry(inode, at, length, &out[0], &eof);
}

// Whether one line of `text` holds `expected`; "ERROR|words" asks for the
// words in a line written at that level.
bool HasLine(const std::string &text, const std::string &expected) {
  // For "ERROR|In punchhole" the level becomes " ERROR " with a space on each side and the words
  // are the rest; both must occur in the same line. Without a bar the level is empty, and an empty
  // string is found in every line, so only the words count. Only the first bar splits, so later
  // ones belong to the words.
  const size_t bar = expected.find('|');
  const std::string level = bar == std::string::npos ? "" : " " + expected.substr(0, bar) + " ";
  const std::string words = bar == std::string::npos ? expected : expected.substr(bar + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Text that does not end in a newline still has its last line examined.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(words) != std::string::npos && line.find(level) != std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Each expectation is searched from the start of the text, so neither the order of the lines nor
// repeats are checked, and two expectations may be met by the same line.
void ExpectLines(const std::string &text, const std::vector<std::string> &lines) {
  for (const std::string &line : lines) EXPECT_TRUE(HasLine(text, line)) << "missing: " << line;
}

// The expected lines are returned by the operation itself because several of them contain the
// primary fid, which is known only once the file exists.
struct Case {
  const char *name;
  // Runs the operation on a fresh file `inode` (primary fid `own`) and
  // returns the lines it must have written.
  std::function<std::vector<std::string>(DataFixture &, Inode *, const std::string &own)> run;
};

// Each round makes a new inode, so a case begins without cached chunk fids and cannot profit from
// an earlier case. That is why the first read below must show the whole path, from the lookup
// through the fetch of the map to the read itself.
TEST(DataTrace, OperationsWriteTheirRequestAndOutcomeLines) {
  DataFixture f("trace.ops");
  const Case cases[] = {
      {"a read fetches the chunk fids and reads the piece",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         EXPECT_EQ(ReadFrom(f, inode, 0, 5000), 5000);
         return std::vector<std::string>{
             " -- Enter ReadRPC -- tr",
             "ReadRPC startOff 0, length 5000, intendReadTillOffset ",
             "GetFidForOffset: File tr, Looking for fid at offset 0",
             "GetFidMapProc to fileserver ",
             "GetFidMapProc PrimaryFid " + own + " chkIdx 0 nchunks 64 name tr",
             "GetFidMap: File tr, numfids ",
             "GetFidMap: 0 FETCHFID: ",
             ">ReadRPC: fileserver ",
             " file tr soff 0 slen 5000 ,remote read req fid:",
             "<ReadRPC: tr node ",
             "ReadRPC tr resp bytes 5000, eof ",
             " -- Exit ReadRPC -- tr, returning 5000 bytes",
             "Profile: CltRpcDone: server ",
             "Profile: GetFidMapProc PrimaryFid " + own,
             "Profile: GetFidMapProc to fileserver "};
       }},
      {"a read past the end of the file",
       [](DataFixture &f, Inode *inode, const std::string &) {
         // Offset 9000 lies beyond the 5000 bytes of the file, which is reported as a successful
         // read of 0 bytes, not as an error.
         EXPECT_EQ(ReadFrom(f, inode, 9000, 100), 0);
         return std::vector<std::string>{
             "ReadRPC: Attempting to read past end of file for file tr, EOF is at offset 5000, "
             "request starts at offset 9000",
             " -- Exit ReadRPC -- tr, returning 0 bytes"};
       }},
      {"a stale chunk fid is dropped and read again",
       [](DataFixture &f, Inode *inode, const std::string &) {
         // The first answer is retried on the same piece, the second drops
         // the chunk fid and reads the piece again.
         f.board().Script(28, fs::FileReadMCProc, {Outcome::Status(116), Outcome::Status(116)});
         // The third request gets the unscripted answer, so the caller sees a full read of 100
         // bytes and the stale replies show only in the trace.
         EXPECT_EQ(ReadFrom(f, inode, 0, 100), 100);
         return std::vector<std::string>{
             "ReadRPC: tr, node ",
             "  error 11, deleting fid ",
             "ReadRPC: tr node ",
             ", Got ESTALE, deleting fid ",
             " from cache, for startOff 0",
             "ReadRPC: tr, Got ESTALE, retry-ing read for off 0, len 100",
             "ClearEntryForOffset: File tr, invalidating fid for offset 0"};
       }},
      {"a read the server refuses",
       [](DataFixture &f, Inode *inode, const std::string &) {
         f.board().Script(28, fs::FileReadMCProc, {Outcome::Status(13)});
         EXPECT_EQ(ReadFrom(f, inode, 0, 100), -13);
         // The wording between "error " and "(13)" is left out by cutting the line in two. The
         // second entry has no level of its own, so only the first is tied to ERROR.
         return std::vector<std::string>{"ERROR|Read failed for file tr, error ",
                                         "(13), off 0 len 100 for fid "};
       }},
      {"a sync with confirmation",
       [](DataFixture &f, Inode *inode, const std::string &) {
         fs::AttrMsg attr;
         EXPECT_EQ(f.data().SyncFileAndConfirm(inode, false, 0, 0, &attr), 0);
         return std::vector<std::string>{"SyncFileAndConfirmProc to fileserver ",
                                         "SyncFileAndConfirmProc fid ",
                                         "Profile: SyncFileAndConfirmProc fid ",
                                         "GetFidForOffset: File tr, FetchFids for off "};
       }},
      {"a sync the server fails",
       [](DataFixture &f, Inode *inode, const std::string &) {
         f.board().Script(28, fs::SyncFileAndConfirmProc, {Outcome::Status(5)});
         // Sync calls hand back the server's status as a positive number, unlike the reads, which
         // negate it.
         EXPECT_EQ(f.data().SyncFileAndConfirm(inode, false, 0, 0, nullptr), 5);
         return std::vector<std::string>{"SyncFileAndConfirmProc, failed for file, error "};
       }},
      {"a sync of every chunk",
       [](DataFixture &f, Inode *inode, const std::string &) {
         EXPECT_EQ(f.data().SyncFile(inode), 0);
         return std::vector<std::string>{"SyncFileProc to fileserver ", "SyncFileProc fid ",
                                         "Profile: SyncFileProc fid "};
       }},
      {"advice for a range",
       [](DataFixture &f, Inode *inode, const std::string &) {
         EXPECT_EQ(f.data().AdviseFile(inode, fs::ADVISE_FILE_WILLNEED, 0, 3000, false), 0);
         return std::vector<std::string>{"AdviseFile: file tr off 0 len 3000 req sent for fid ",
                                         " off 0 len 3000", "Profile: CltRpcDone: server ",
                                         " name tr took "};
       }},
      {"advice the server refuses is only logged",
       [](DataFixture &f, Inode *inode, const std::string &) {
         f.board().Script(28, fs::AdviseFileProc, {Outcome::Status(13)});
         // Returns 0 despite the refusal, because advice is a hint; the failure line is expected
         // at DEBUG and would not satisfy a check for ERROR.
         EXPECT_EQ(f.data().AdviseFile(inode, fs::ADVISE_FILE_DONTNEED, 0, 0, false), 0);
         return std::vector<std::string>{"DEBUG|AdviseFile: Failed for file tr, error ",
                                         "(13), fid "};
       }},
      {"a hole punched",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         FileAttr attr;
         // The two numbers are the first and last 64 KiB block, both included: 2 to 3 gives start
         // 2 * 65536 = 131072 and length 2 * 65536 = 131072. The calls with 0 and 0 therefore
         // cover one block, length 65536.
         EXPECT_EQ(f.data().PunchHole(FidMsgOf(inode->primaryFid()), 2, 3, &attr), 0);
         return std::vector<std::string>{
             "PunchHoleProc fid " + own + " start 131072 length 131072",
             "Profile: PunchHoleProc fid " + own + " start 131072 length 131072",
             "<Exit PunchHole: fid " + own + " err 0"};
       }},
      {"a slow punch names its request next to the slow-call line",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         // The threshold is a process-wide setting, so the old value is put back before the case
         // returns. With 1 ms against a scripted delay of 20, the call counts as slow, and its
         // lines appear at ERROR although the punch succeeds with error 0.
         const int32_t was = Settings().slowOpsThresholdMs.load();
         Settings().slowOpsThresholdMs = 1;
         f.board().Script(28, fs::PunchHoleProc, {Outcome::Delay(20)});
         EXPECT_EQ(f.data().PunchHole(FidMsgOf(inode->primaryFid()), 0, 0, nullptr), 0);
         Settings().slowOpsThresholdMs = was;
         return std::vector<std::string>{"ERROR|PunchHoleProc fid " + own + " start 0 length 65536",
                                         "ERROR|PunchHoleProc to fileserver ", "ERROR| ms error 0"};
       }},
      {"a hole the server refuses to punch",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         f.board().Script(28, fs::PunchHoleProc, {Outcome::Status(13)});
         EXPECT_EQ(f.data().PunchHole(FidMsgOf(inode->primaryFid()), 0, 0, nullptr), 13);
         return std::vector<std::string>{"ERROR|In punchhole " + own + " err 13"};
       }},
      {"a cluster scan",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         fs::ScanFileClustersResponse reply;
         EXPECT_EQ(
             f.data().GetClusterDesc(FidMsgOf(inode->primaryFid()), 0, 4, &reply, false, false), 0);
         // The first line has no space between the fid and "coff", while the third has one. The
         // strings are matched literally, so this difference must stay in step with the text the
         // library writes.
         return std::vector<std::string>{"GetClusterDesc: fid: " + own + "coff 0 count 4",
                                         "FileClusterScanProc for fid " + own,
                                         "GetClusterDesc: fid: " + own + " coff 0 count: "};
       }},
      {"where an offset's data lives",
       [](DataFixture &f, Inode *inode, const std::string &own) {
         fs::FidMsg fid;
         // The four null pointers stand for host and port outputs the caller does not want; the
         // fid alone is enough for a result.
         EXPECT_EQ(f.data().GetFidMap(inode, 100, nullptr, nullptr, nullptr, nullptr, false, &fid),
                   0);
         return std::vector<std::string>{"GetFidMap: tr, " + own + "  getting fid for offset 100",
                                         "GetFidMap: tr, " + own + "  looking up offset 100"};
       }},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    // Made outside TraceOf, so the lines written while the file is set up cannot satisfy an
    // expectation.
    Inode *inode = FileWith(f, "tr", 5000);
    f.board().Reset();
    std::vector<std::string> lines;
    // The operation has to run inside the traced function; `lines` is declared outside so that its
    // result outlives the capture.
    const std::string text =
        TraceOf([&] { lines = test.run(f, inode, FidText(inode->primaryFid())); });
    ExpectLines(text, lines);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
    f.board().Reset();
  }
}

// Counts occurrences, not lines, and steps on by one character, so overlapping matches count
// separately.
size_t CountOf(const std::string &text, const std::string &words) {
  size_t count = 0;
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
    ++count;
  }
  return count;
}

// A lookup that fetches the group answers from what it fetched: only a
// later lookup is a cache hit.
TEST(DataTrace, OnlyALookupThatFindsTheFidWritesTheCacheHitLine) {
  DataFixture f("trace.hits");
  Inode *inode = FileWith(f, "hit", 5000);
  const std::string hit = "GetFidForOffset: File hit, Found valid fid in cache for off 0, idx 0";
  // The first read must fetch once and report no hit; the second read of the same offset must
  // report one hit and no fetch. The two traces are captured separately so that the counts do not
  // mix.
  const std::string fetched = TraceOf([&] { EXPECT_EQ(ReadFrom(f, inode, 0, 100), 100); });
  EXPECT_EQ(CountOf(fetched, "GetFidForOffset: File hit, FetchFids for off 0, idx 0"), 1u);
  EXPECT_EQ(CountOf(fetched, hit), 0u);
  const std::string found = TraceOf([&] { EXPECT_EQ(ReadFrom(f, inode, 0, 100), 100); });
  EXPECT_EQ(CountOf(found, "FetchFids for off"), 0u);
  EXPECT_EQ(CountOf(found, hit), 1u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(DataTrace, ReadAheadWorkersFillPagesOfTheCache) {
  DataFixture f("trace.pages");
  Inode *inode = FileWith(f, "pages", 200000);
  const PlainFid own = inode->primaryFid();
  // Lives outside the traced function and so outlasts the reader that queues work on it.
  ReadAheadQueue queue(1);
  const std::string text = TraceOf([&] {
    CachedFileReader reader(&f.data(), inode, &queue, 40);
    std::string piece(20000, '\0');
    // Reads 200000 bytes in pieces of 20000, ten in all, until a call returns 0 at the end or a
    // negative error. The steady forward reading is what gives read-ahead something to queue.
    while (reader.Read(&piece[0], static_cast<uint32_t>(piece.size())) > 0) {
    }
    EXPECT_GT(reader.readAheadsQueued(), 0u);
    reader.Close();
  });
  // The total of 40 pages is the last argument given to the reader; the number available is left
  // open.
  ExpectLines(text,
              {"Page Cache allocated for " + FidText(own) + ", total pages 40, avail pages "});
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// The client and the server each keep their own mark, so both are set: flag45 in the cached
// attributes and the tracking switch in the store.
Inode *TrackedFile(DataFixture &f, const std::string &name) {
  Inode *inode = FileWith(f, name, 5000);
  FileAttr attr = inode->CachedAttr();
  attr.flag45 = true;
  inode->SetCachedAttr(attr, false);
  f.store().SetAtimeTracked(f.SimFidOf(inode), true);
  return inode;
}

// Splits the work into two traces: the read may only queue the update, and the flusher pass then
// sends it and deletes the queued entry. The test clock and a direct call to the pass replace real
// waiting.
TEST(DataTrace, TheIdleFlusherRunsTheQueuedAccessTimeUpdate) {
  ClockedFixture c("trace.atime");
  DataFixture &f = *c.f;
  Inode *inode = TrackedFile(f, "at");
  const std::string own = FidText(inode->primaryFid());
  const std::string queued = TraceOf([&] { EXPECT_EQ(ReadFrom(f, inode, 0, 100), 100); });
  ExpectLines(queued, {"Enqueued inodeaction request to idleflusher for fid " + own});
  const std::string ran = TraceOf([&] {
    // The clock has to move before the pass runs, so that four seconds have gone by for the queued
    // update when the pass looks at it.
    c.clock.Advance(4 * kSecond);
    f.data().IdleFlushPass();
  });
  ExpectLines(ran,
              {"Updating atime from idle flusher for fid " + own, "UpdateAtimeProc to fileserver ",
               "UpdateAtimeProc fid " + own, "Profile: UpdateAtimeProc fid " + own,
               "<UpdateAtime: err 0 ", "Deleting inode deferred op after rpc for fid" + own});
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(DataTrace, AnAccessTimeUpdateSentAtOnceReportsItsFailure) {
  const bool was = Settings().idleFlusherEnabled;
  // Switched off before the fixture is built, since the data path decides then whether a flusher
  // runs, as the check after construction confirms. The inner block destroys the fixture before
  // the old setting returns.
  Settings().idleFlusherEnabled = false;
  {
    DataFixture f("trace.atime.now");
    ASSERT_FALSE(f.data().idleFlusherRunning());
    Inode *inode = TrackedFile(f, "now");
    const std::string own = FidText(inode->primaryFid());
    f.board().Script(28, fs::UpdateAtimeProc, {Outcome::Status(13)});
    // The update is sent within the read itself, so its lines fall into this trace. Its failure is
    // logged and does not reach the caller, who still gets all 100 bytes.
    const std::string text = TraceOf([&] { EXPECT_EQ(ReadFrom(f, inode, 0, 100), 100); });
    ExpectLines(text, {"<UpdateAtime: err 13 ",
                       "ERROR|Update Atime for fid " + own + " Failed with err 13"});
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
  Settings().idleFlusherEnabled = was;
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
