#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "wire/node_properties.h"

namespace tesk {
namespace {

// A TESK_HOME folder of its own with server/data inside.
class NodePropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = ::testing::TempDir() + "nodeprops_" + std::to_string(getpid()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(home_.c_str(), 0755);
    mkdir((home_ + "/server").c_str(), 0755);
    mkdir((home_ + "/server/data").c_str(), 0755);
    path_ = home_ + "/server/data/nodeProperties";
  }
  void TearDown() override {
    remove(path_.c_str());
    rmdir(path_.c_str());
    rmdir((home_ + "/server/data").c_str());
    rmdir((home_ + "/server").c_str());
    rmdir(home_.c_str());
  }
  void Write(const std::string &bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // Reads the file and returns what went to the standard error stream.
  std::string Read(fs::NodeProperties *out) {
    ::testing::internal::CaptureStderr();
    *out = ReadNodePropertiesUnder(home_.c_str());
    return ::testing::internal::GetCapturedStderr();
  }

  std::string home_;
  std::string path_;
};

TEST_F(NodePropertiesTest, ReadsTheSerialisedMessage) {
  fs::NodeProperties written;
  written.set_flag1(true);
  Write(written.SerializeAsString());
  fs::NodeProperties read;
  EXPECT_EQ(Read(&read), "");
  EXPECT_TRUE(read.has_flag1());
  EXPECT_TRUE(read.flag1());
}

TEST_F(NodePropertiesTest, FailuresGiveTheDefaultAndOneLine) {
  const struct {
    const char *what;
    bool create;
    bool directory;
    std::string bytes;
    std::string line_start;
  } cases[] = {
      {"missing", false, false, "", "error opening " },
      {"empty", true, false, "", "Could not read "},
      {"a folder", false, true, "", "Could not read "},
      {"garbled", true, false, std::string("\x08\xff", 2),
       "Could not parse nodeProperties. "},
      {"wrong wire type", true, false, std::string("\x0a\x05", 2),
       "Could not parse nodeProperties. "},
  };
  for (const auto &c : cases) {
    remove(path_.c_str());
    rmdir(path_.c_str());
    if (c.create) Write(c.bytes);
    if (c.directory) mkdir(path_.c_str(), 0755);
    fs::NodeProperties read;
    read.set_flag1(true);
    std::string err = Read(&read);
    EXPECT_FALSE(read.has_flag1()) << c.what;
    EXPECT_EQ(err.rfind(c.line_start, 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(path_), std::string::npos) << c.what;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what;
  }
}

TEST_F(NodePropertiesTest, MissingFileLineNamesTheError) {
  fs::NodeProperties read;
  EXPECT_EQ(Read(&read), "error opening " + path_ +
                             ". Using default, err=No such file or directory\n");
}

// A path that does not fit the 256-byte buffer is refused, never cut short:
// a file at the truncated path must not be read.
TEST_F(NodePropertiesTest, OverlongPathIsAnErrorNotATruncatedPath) {
  fs::NodeProperties flagged;
  flagged.set_flag1(true);
  std::string suffix = "/server/data/nodeProperties";
  // home + suffix is 256 characters: one more than the buffer holds.
  std::string long_home = home_ + "/" +
      std::string(kNodePropertiesPathMax - home_.size() - 1 - suffix.size(), 'h');
  ASSERT_EQ(long_home.size() + suffix.size(), kNodePropertiesPathMax);
  // The truncated path would end in "nodePropertie"; plant a file there.
  std::string cut = (long_home + suffix).substr(0, kNodePropertiesPathMax - 1);
  mkdir(long_home.c_str(), 0755);
  mkdir((long_home + "/server").c_str(), 0755);
  mkdir((long_home + "/server/data").c_str(), 0755);
  std::ofstream(cut, std::ios::binary) << flagged.SerializeAsString();

  ::testing::internal::CaptureStderr();
  fs::NodeProperties read = ReadNodePropertiesUnder(long_home.c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(read.flag1());
  EXPECT_EQ(err, "error opening " + long_home + suffix +
                     ". Using default, err=File name too long\n");

  // One character shorter fits and is read.
  std::string fitting_home = long_home.substr(0, long_home.size() - 1);
  mkdir(fitting_home.c_str(), 0755);
  mkdir((fitting_home + "/server").c_str(), 0755);
  mkdir((fitting_home + "/server/data").c_str(), 0755);
  std::ofstream(fitting_home + suffix, std::ios::binary)
      << flagged.SerializeAsString();
  EXPECT_TRUE(ReadNodePropertiesUnder(fitting_home.c_str()).flag1());

  for (const std::string &home : {long_home, fitting_home}) {
    remove(cut.c_str());
    remove((home + suffix).c_str());
    rmdir((home + "/server/data").c_str());
    rmdir((home + "/server").c_str());
    rmdir(home.c_str());
  }
}

TEST_F(NodePropertiesTest, EnvironmentChoosesTheHome) {
  fs::NodeProperties flagged;
  flagged.set_flag1(true);
  Write(flagged.SerializeAsString());
  const char *saved = getenv("TESK_HOME");
  std::string previous = saved != nullptr ? saved : "";
  setenv("TESK_HOME", home_.c_str(), 1);
  EXPECT_TRUE(NodePropertiesFlag1());
  EXPECT_TRUE(ReadNodeProperties().flag1());
  if (saved != nullptr) {
    setenv("TESK_HOME", previous.c_str(), 1);
  } else {
    unsetenv("TESK_HOME");
  }
}

}  // namespace
}  // namespace tesk
