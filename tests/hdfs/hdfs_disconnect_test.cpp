// What hdfsDisconnect leaves behind: a new-instance client goes with its
// last handle, closing the files still open on it (their writes flushed
// first; a flush that fails is reported with the handle kept), while a
// shared client stays with its files usable through its other handles. A
// thousand connect/disconnect cycles keep memory and threads flat, also
// when every cycle leaves a file open.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "sim_cluster.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

using testcluster::Outcome;

constexpr uint16_t kWriteProcs[] = {23, 123};

// A number from /proc/self/status ("Threads", "VmRSS" in KiB).
long ProcessStatus(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

std::string ReadAll(const char *path) {
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  if (fs == nullptr) return "(no connection)";
  std::string out;
  if (hdfsFile file = hdfsOpenFile(fs, path, O_RDONLY, 0, 0, 0)) {
    char buffer[4096];
    tSize n = 0;
    while ((n = hdfsRead(fs, file, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    hdfsCloseFile(fs, file);
  }
  hdfsDisconnect(fs);
  return out;
}

TEST(HdfsDisconnectTest, ANewInstanceClientGoesWithItsLastDisconnectASharedOneStays) {
  hdfsFS shared = hdfsConnect("default", 0);
  ASSERT_NE(shared, nullptr) << errno;
  FennClient *sharedClient = shared->client;
  hdfsFS own = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(own, nullptr) << errno;
  FennClient *ownClient = own->client;
  ASSERT_NE(HdfsClientOf(ownClient), nullptr);
  EXPECT_EQ(hdfsDisconnect(own), 0);
  EXPECT_EQ(HdfsClientOf(ownClient), nullptr) << "the private client outlived its handle";
  EXPECT_EQ(hdfsDisconnect(shared), 0);
  EXPECT_NE(HdfsClientOf(sharedClient), nullptr) << "a shared client stays registered";
}

TEST(HdfsDisconnectTest, FilesOpenForWritingAreFlushedBeforeTheClientGoes) {
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  const std::string data(5000, 'w');
  hdfsFile file = hdfsOpenFile(fs, "/disconnect-flushed", O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs, file, data.data(), static_cast<tSize>(data.size())),
            static_cast<tSize>(data.size()));
  // The file is left open: its buffered bytes must still reach the server.
  ASSERT_EQ(hdfsDisconnect(fs), 0);
  EXPECT_EQ(ReadAll("/disconnect-flushed"), data);
  // The handle stays the caller's: closing it says its file went and frees it.
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs, file), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(HdfsDisconnectTest, AFailedFlushIsReportedAndTheHandleStays) {
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  FennClient *client = fs->client;
  hdfsFile file = hdfsOpenFile(fs, "/disconnect-refused", O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  testcluster::Switchboard &board = HdfsSimCluster()->switchboard();
  for (uint16_t proc : kWriteProcs) board.SetStanding(28, proc, Outcome::Status(EROFS));
  ASSERT_EQ(hdfsWrite(fs, file, "lost?", 5), 5);
  errno = 0;
  EXPECT_EQ(hdfsDisconnect(fs), -1);
  EXPECT_EQ(errno, EROFS);
  board.Reset();
  // Still connected: the file closes with the error, then the handle goes.
  EXPECT_NE(HdfsClientOf(client), nullptr);
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs, file), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  EXPECT_EQ(HdfsClientOf(client), nullptr);
}

TEST(HdfsDisconnectTest, TheLastDisconnectOfANewInstanceClosesItsFilesAndFreesTheClient) {
  hdfsFS keeper = hdfsConnect("default", 0);
  ASSERT_NE(keeper, nullptr) << errno;
  const int keeperRefs = keeper->client->refCount_.load();
  hdfsFS own = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(own, nullptr) << errno;
  FennClient *ownClient = own->client;
  const std::string data(7000, 'k');
  hdfsFile written = hdfsOpenFile(own, "/disconnect-left-open", O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(written, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(own, written, data.data(), static_cast<tSize>(data.size())),
            static_cast<tSize>(data.size()));
  hdfsFile read = hdfsOpenFile(own, "/disconnect-left-open", O_RDONLY, 0, 0, 0);
  ASSERT_NE(read, nullptr) << errno;
  ASSERT_EQ(hdfsDisconnect(own), 0);
  EXPECT_EQ(HdfsClientOf(ownClient), nullptr) << "the private client outlived its last handle";
  EXPECT_EQ(keeper->client->refCount_.load(), keeperRefs);
  EXPECT_EQ(ReadAll("/disconnect-left-open"), data);
  // The files went with the connection: their handles answer and are freed.
  char byte = 0;
  errno = 0;
  EXPECT_EQ(hdfsRead(keeper, read, &byte, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  for (hdfsFile file : {written, read}) {
    errno = 0;
    EXPECT_EQ(hdfsCloseFile(keeper, file), -1);
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_EQ(hdfsDisconnect(keeper), 0);
}

TEST(HdfsDisconnectTest, ASharedClientsFilesStayOpenThroughItsOtherHandles) {
  hdfsFS first = hdfsConnect("default", 0);
  ASSERT_NE(first, nullptr) << errno;
  hdfsFS second = hdfsConnect("default", 0);
  ASSERT_NE(second, nullptr) << errno;
  ASSERT_EQ(first->client, second->client);
  hdfsFile file = hdfsOpenFile(first, "/disconnect-shared", O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(first, file, "one", 3), 3);
  ASSERT_EQ(hdfsDisconnect(first), 0);
  ASSERT_EQ(hdfsWrite(second, file, "two", 3), 3) << errno;
  EXPECT_EQ(hdfsCloseFile(second, file), 0) << errno;
  EXPECT_EQ(ReadAll("/disconnect-shared"), "onetwo");
  EXPECT_EQ(hdfsDisconnect(second), 0);
}

// Not a benchmark: the bound is generous, the point is that nothing grows
// with the number of cycles.
TEST(HdfsDisconnectTest, AThousandNewInstanceCyclesKeepMemoryAndThreadsFlat) {
  hdfsFS keeper = hdfsConnect("default", 0);
  ASSERT_NE(keeper, nullptr) << errno;
  const struct {
    const char *what;
    std::function<void()> cycle;
  } kinds[] = {
      {"connect, look, disconnect",
       [] {
         hdfsFS fs = hdfsConnectNewInstance("default", 0);
         ASSERT_NE(fs, nullptr) << errno;
         ASSERT_EQ(hdfsExists(fs, "/"), 0);
         ASSERT_EQ(hdfsDisconnect(fs), 0);
       }},
      {"disconnect with a file left open for writing",
       [] {
         hdfsFS fs = hdfsConnectNewInstance("default", 0);
         ASSERT_NE(fs, nullptr) << errno;
         hdfsFile file = hdfsOpenFile(fs, "/disconnect-cycles", O_WRONLY | O_CREAT, 0, 0, 0);
         ASSERT_NE(file, nullptr) << errno;
         ASSERT_EQ(hdfsWrite(fs, file, "cycle", 5), 5);
         ASSERT_EQ(hdfsDisconnect(fs), 0);
         EXPECT_EQ(hdfsCloseFile(fs, file), -1);  // the handle is given back
       }},
  };
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.what);
    for (int i = 0; i < 20; ++i) kind.cycle();  // process-wide pools start here
    const long threads = ProcessStatus("Threads");
    const long rssKiB = ProcessStatus("VmRSS");
    for (int i = 0; i < 1000; ++i) {
      kind.cycle();
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_LE(ProcessStatus("Threads"), threads + 2);
    EXPECT_LT(ProcessStatus("VmRSS") - rssKiB, 64 * 1024) << "KiB grown over 1000 cycles";
  }
  EXPECT_EQ(ReadAll("/disconnect-cycles"), "cycle");
  EXPECT_EQ(hdfsDisconnect(keeper), 0);
}

}  // namespace
}  // namespace tesk
