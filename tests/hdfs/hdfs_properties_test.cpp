// The property file keys the C API keeps for itself, what an embedding
// program settles before the start, the cluster of a path for the
// asynchronous API, and the registry's lookups by name and host list. Every
// process-wide value a test changes is put back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "config/client_init_params.h"
#include "fs/client/client_settings.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_paths.h"
#include "hdfs/working_directory.h"
#include "sim_cluster.h"
#include "support/own_process.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

// Puts back the C API's settings, the options record and the working
// directory as they were.
class PropertyState {
 public:
  PropertyState()
      : settings_(HdfsLibrarySettings()),
        options_(*ProcessClientInitParams()),
        workingDirectory_(WorkingDirectory()) {}
  ~PropertyState() {
    HdfsLibrarySettings() = settings_;
    *ProcessClientInitParams() = options_;
    SetWorkingDirectory(workingDirectory_.c_str());
  }

 private:
  HdfsSettings settings_;
  FennClientInitParams options_;
  std::string workingDirectory_;
};

// A property file of `properties` (pairs of name and value; a null value
// leaves the value element out) at a fresh temporary path.
std::string PropertyFile(const std::vector<std::pair<const char *, const char *>> &properties) {
  char path[] = "/tmp/hdfs_properties_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::string text = "<configuration>\n";
  for (const auto &p : properties) {
    text += "<property><name>" + std::string(p.first) + "</name>";
    if (p.second != nullptr) text += "<value>" + std::string(p.second) + "</value>";
    text += "</property>\n";
  }
  text += "</configuration>\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

TEST(HdfsPropertiesTest, TheCApisOwnKeys) {
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> properties;
    int result;
    int32_t umask;
    int64_t blockSize;
    int32_t cleanerInterval;
    const char *workingDirectory;  // null: unchanged
  } cases[] = {
      {"a decimal umask", {{"dfs.umaskmode", "18"}}, 0, 18, 0, 0, nullptr},
      {"an octal-looking umask is decimal", {{"dfs.umaskmode", "022"}}, 0, 22, 0, 0, nullptr},
      {"umask 0 cannot be set", {{"dfs.umaskmode", "0"}}, 0, 18, 0, 0, nullptr},
      {"the old umask key only while none is set",
       {{"dfs.umaskmode", "23"}, {"dfs.umask", "63"}}, 0, 23, 0, 0, nullptr},
      {"the own block size wins",
       {{"dfs.block.size", "1000"}, {"fs.tesk.block.size", "4096"}, {"dfs.block.size", "7"}},
       0, 18, 4096, 0, nullptr},
      {"the first of two old block sizes", {{"dfs.block.size", "1000"}, {"dfs.block.size", "7"}},
       0, 18, 1000, 0, nullptr},
      {"a block size of 4 GiB, 64-bit", {{"fs.tesk.block.size", "4294967296"}}, 0, 18,
       4294967296LL, 0, nullptr},
      {"a cleaner interval", {{"fs.tesk.stale.client.cleanup.interval", "90"}}, 0, 18, 0, 90,
       nullptr},
      {"a cleaner interval of 0 keeps none", {{"fs.tesk.stale.client.cleanup.interval", "0"}}, 0,
       18, 0, 0, nullptr},
      {"a working directory", {{"fs.tesk.working.dir", "/user/props"}}, 0, 18, 0, 0,
       "/user/props"},
      {"a key without value changes nothing", {{"dfs.umaskmode", nullptr}}, 0, 18, 0, 0,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PropertyState restore;
    HdfsLibrarySettings() = HdfsSettings();
    const std::string before = WorkingDirectory();
    const std::string path = PropertyFile(c.properties);
    EXPECT_EQ(ReadClientProperties(path.c_str()), c.result);
    unlink(path.c_str());
    const HdfsSettings &settings = HdfsLibrarySettings();
    EXPECT_EQ(settings.umask, c.umask);
    EXPECT_EQ(settings.defaultBlockSize, c.blockSize);
    EXPECT_EQ(settings.staleClientInterval, c.cleanerInterval);
    EXPECT_EQ(WorkingDirectory(), c.workingDirectory ? c.workingDirectory : before);
  }
}

TEST(HdfsPropertiesTest, AnEmbeddingProgramsSettlements) {
  PropertyState restore;
  ClientSettings &settings = Settings();
  const uint64_t threshold = settings.putBufferThresholdBytes;
  const bool yes = true, no = false;
  SetLibraryParams(nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
  FennClientInitParams *options = ProcessClientInitParams();
  EXPECT_FALSE(options->rpcTimeoutExplicit);
  EXPECT_FALSE(options->hardMountExplicit);
  SetLibraryParams(nullptr, nullptr, 12, 3, 45, &no, &yes);
  EXPECT_EQ(options->numThreads, 12);
  EXPECT_EQ(settings.putBufferThresholdBytes, 3u * 1048576);
  EXPECT_EQ(options->rpcTimeoutSec, 45);
  EXPECT_TRUE(options->rpcTimeoutExplicit);
  EXPECT_FALSE(options->hardMount);
  EXPECT_TRUE(options->hardMountExplicit);
  // Settled values are not overruled by the property file.
  const std::string path =
      PropertyFile({{"fs.tesk.rpc.timeout", "90"}, {"fs.tesk.hardmount", "true"}});
  EXPECT_EQ(ReadClientProperties(path.c_str()), 0);
  unlink(path.c_str());
  EXPECT_EQ(options->rpcTimeoutSec, 45);
  EXPECT_FALSE(options->hardMount);
  SetLibraryParams(nullptr, nullptr, 0, 0, 0, nullptr, &no);
  settings.putBufferThresholdBytes = threshold;
}

// A caller that has the property file skipped still gets the steps after
// it: the debug-level variable, and its default writer count becomes the
// process-wide one (which hdfsSetThreads answers as the previous count).
// The start-up runs once per process: the case has its own.
TEST(HdfsPropertiesTest, ASkippedPropertyFileStillSettlesWritersAndTraceLevel) {
  testing::InOwnProcess([] {
    ASSERT_NE(HdfsSimCluster(), nullptr);
    const bool skip = true;
    SetLibraryParams(nullptr, nullptr, 20, 0, 0, nullptr, &skip);
    setenv("TESK_CLIENT_DEBUG_LEVEL", "ERROR", 1);
    hdfsFS fs = hdfsConnect("default", 0);
    unsetenv("TESK_CLIENT_DEBUG_LEVEL");
    ASSERT_NE(fs, nullptr) << errno;
    EXPECT_EQ(Settings().writerThreads, 20);
    EXPECT_EQ(ProcessClientInitParams()->numWriters, 20);
    EXPECT_EQ(ProcessClientInitParams()->allTrace.value_or(""), "ERROR");
    EXPECT_EQ(hdfsSetThreads(12), 20);
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
}

TEST(HdfsPropertiesDeathTest, ANegativeDefaultWriterCountStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FennClientInitParams options;
  options.SetDefaultWriterThreads(0);
  EXPECT_EQ(options.numThreads, 0);
  options.SetDefaultWriterThreads(5);
  EXPECT_EQ(options.numThreads, 5);
  EXPECT_DEATH(options.SetDefaultWriterThreads(-1), "false");
}

TEST(HdfsPropertiesTest, TheClusterOfAPathForTheAsynchronousApi) {
  ASSERT_NE(HdfsSimCluster(), nullptr);
  ASSERT_EQ(InitLibrary(1, nullptr), 0);
  struct Case {
    const char *path;
    bool found;
    const char *name;
    bool global;
  } cases[] = {
      {"/tesk/other.cluster/x", true, "other.cluster", true},
      {"/tesk//c2", true, "c2", true},
      {"/data/x", true, "registry.sim", false},
      {"/Tesk/c1/x", true, "registry.sim", false},
      {"/tesk/", false, "", false},
  };
  for (const Case &c : cases) {
    std::string name;
    bool global = !c.global;
    const bool untouched = !c.global;
    EXPECT_EQ(GetClusterNameFromPathEx(c.path, &name, &global), c.found) << c.path;
    if (!c.found) {
      EXPECT_EQ(global, untouched) << c.path << ": left as it was";
      continue;
    }
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(global, c.global) << c.path;
  }
}

TEST(HdfsPropertiesTest, LookupsByNameShareTheClusterClient) {
  ASSERT_NE(HdfsSimCluster(), nullptr);
  int err = -1;
  HdfsClient *byName = GetClientForClusterName("registry.sim", &err, 1, 0, 0, 0, 0, nullptr);
  ASSERT_NE(byName, nullptr) << err;
  EXPECT_EQ(err, 0);
  HdfsClient *forTables = GetClientForTables("REGISTRY.SIM", &err, 1, 0);
  EXPECT_EQ(forTables, byName) << "names are compared ignoring case";
  HdfsClient *forAsync = GetClientForAsyncApi("registry.sim", false, &err);
  EXPECT_EQ(forAsync, byName);
  HdfsClient *forGroups = GetClientForCluster("registry.sim", &err, 1);
  EXPECT_EQ(forGroups, byName);
  for (int i = 0; i < 4; ++i) ReleaseClient(byName);
  struct Refusal {
    const char *name;
    int err;
  } refusals[] = {{"", EINVAL}, {nullptr, EINVAL}, {"no.such.cluster", ENOENT}};
  for (const Refusal &r : refusals) {
    err = 0;
    EXPECT_EQ(GetClientForCluster(r.name, &err, 1), nullptr);
    EXPECT_EQ(err, r.err) << (r.name ? r.name : "(null)");
  }
}

}  // namespace
}  // namespace tesk
