// The write path's debug lines: one buffered write, flushed, then a read
// over it, with the client modules and the RPC profile at DEBUG. The
// trace writes to the standard error stream here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "roads.h"
#include "platform/trace/gtrace.h"
#include "platform/trace/trace_modules.h"

namespace tesk {
namespace testing_data {
namespace {

// Runs `fn` with the client modules and the RPC profile at DEBUG and
// returns what the trace wrote; the levels are put back afterwards.
std::string DebugTraceOf(const std::function<void()> &fn) {
  InitTrace(nullptr, nullptr, 64);
  GTrace *trace = CurrentTrace();
  std::vector<int> levels;
  for (int module = 0; module < kTraceModuleCount; ++module) {
    levels.push_back(trace->GetModuleLevel(module));
  }
  SetClientTraceLevel("DEBUG");
  trace->SetLevel(static_cast<int>(TraceModule::ProfileRpc), static_cast<int>(TraceLevel::Debug));
  testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  const std::string text = testing::internal::GetCapturedStderr();
  for (int module = 0; module < kTraceModuleCount; ++module)
    trace->SetLevel(module, levels[module]);
  return text;
}

TEST(WriteLog, BufferedWriteFlushAndReadAreTraced) {
  DataFixture f("log.write");
  Inode *inode = f.NewFile("w");
  const std::string bytes = Pattern(20000, 700);
  const std::string text = DebugTraceOf([&] {
    ASSERT_EQ(f.data().WriteBuffered(inode, 100, bytes.data(), 20000), 20000);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    uint64_t modCount = 0;
    f.data().CheckIfReadOverlapsWrite(inode, 0, 4096, &modCount);
  });
  const PlainFid &fid = inode->primaryFid();
  const std::string primary =
      std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." + std::to_string(fid.uniq);
  const char *expected[] = {
      " -- Enter WriteBuffered -- w, start off 100, len 20000",
      "*>WBUF Enter AddClustersToBuffer: File w, offsetInPrimary 100 fid ",
      "CreateNewBuffer: table: w, added credentials for user ",
      "*>WBUF Exit AddClustersToBuffer: File w, offsetInPrimary 100 fid ",
      " -- Exit WriteBuffered -- w",
      " -- Enter DoWriteRPC -- w",
      ">DoWriteRPC: remote write for File w",
      "Profile: CltRpcDone: server ",
      " took ",
      " msec for Proc Write error 0 FID ",
      "<DoWriteRPC: write resp for file w, node ",
      " -- Exit DoWriteRPC -- w",
      "FlushWrite done: File: w, 100, len: 20000, fid: ",
      "--- Enter CheckIfReadOverlapsWrite --- startPos 0, endPos 4096",
      "Waiting on inflight writes to complete, startPos 0 endPos 4096 ",
  };
  for (const char *line : expected) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_NE(text.find("primary fid " + primary + ", off 100, count 20000, rdma 0"),
            std::string::npos);
  EXPECT_EQ(text.find("error 0 FID 0.0.0"), std::string::npos);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Both roads begin a flush with the same line: the buffer's place, its
// chunk, its wire length and its send entries.
class WriteLogRoad : public RoadTest {};

TEST_P(WriteLogRoad, AFlushBeginsWithTheBuffersWireLengthAndEntries) {
  DataFixture f(Name("log.begin"));
  Inode *inode = f.NewFile("b");
  const std::string bytes = Pattern(20000, 701);
  const std::string text = DebugTraceOf([&] {
    ASSERT_EQ(f.data().WriteBuffered(inode, 100, bytes.data(), 20000), 20000);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  });
  const size_t begin = text.find("FlushWrite begin: File: b, 100, len: 20000, fid: ");
  ASSERT_NE(begin, std::string::npos) << text;
  const std::string line = text.substr(begin, text.find('\n', begin) - begin);
  EXPECT_NE(line.find(", off: 100, wirelen: 20000, niov "), std::string::npos) << line;
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, WriteLogRoad, BothRoads(), RoadName);

}  // namespace
}  // namespace testing_data
}  // namespace tesk
