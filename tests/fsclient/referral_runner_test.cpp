// The export-information program gets the referrals as separate, checked
// arguments, started without a shell, and its export file lies in a private
// folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fs/client/referral_runner.h"

namespace tesk {
namespace testing_fs {
namespace {

TEST(ReferralRunnerTest, TheArgumentTakesSixteenCheckedReferrals) {
  std::vector<Referral> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({"c" + std::to_string(i), "h" + std::to_string(i) + ",x"});
  std::string argument;
  ASSERT_EQ(BuildReferralArgument(twenty, &argument), 0);
  EXPECT_EQ(argument.find("c15,h15"), argument.size() - 7);
  EXPECT_EQ(argument.find("c16"), std::string::npos);
  struct Case {
    Referral referral;
    int result;
  } cases[] = {
      {{"c1", "10.0.0.1:7222,b"}, 0},
      {{"c1;rm", "h"}, 22},
      {{"c1", "$(id)"}, 22},
      {{"-x", "h"}, 22},
      {{"c 1", "h"}, 22},
      {{"c1", ""}, 22},
      {{std::string(129, 'a'), "h"}, 22},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BuildReferralArgument({c.referral}, &argument), c.result) << c.referral.text;
  }
}

TEST(ReferralRunnerTest, TheProgramRunsDirectlyWithItsThreeArguments) {
  char pattern[] = "/tmp/referral_home_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  ASSERT_EQ(mkdir((home + "/server").c_str(), 0700), 0);
  const std::string program = home + "/server/getexportsinfo";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" << home
                         << "/args\"\nexit 3\n";
  chmod(program.c_str(), 0700);
  setenv("TESK_HOME", home.c_str(), 1);

  const std::string exportFile = ExportFilePath(0xabc);
  ASSERT_FALSE(exportFile.empty());
  EXPECT_EQ(exportFile.substr(exportFile.rfind('/')), "/extnfsabc");
  struct stat info {};
  ASSERT_EQ(stat(exportFile.substr(0, exportFile.rfind('/')).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ExportFilePath(0xabc), exportFile);  // one folder per process

  EXPECT_EQ(RunExportInfoProgram(exportFile, "c1,h1;touch " + home + "/owned"), 3);
  std::stringstream args;
  args << std::ifstream(home + "/args").rdbuf();
  EXPECT_EQ(args.str(), "[" + exportFile + "]\n[30]\n[c1,h1;touch " + home + "/owned]\n");
  EXPECT_NE(access((home + "/owned").c_str(), F_OK), 0);
  EXPECT_EQ(system(("rm -rf " + home).c_str()), 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
