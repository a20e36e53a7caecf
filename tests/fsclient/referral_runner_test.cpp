// The export-information program gets the referrals as one argument, each
// left out only when it would not pass as it is, started without a shell,
// and its export file lies in a private folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fs/client/referral_runner.h"
#include "support/own_process.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_fs {
namespace {

TEST(ReferralRunnerTest, TheArgumentTakesTheFirstSixteenReferralsThatFit) {
  std::vector<Referral> twenty;
  for (int i = 0; i < 20; ++i)
    twenty.push_back({"c" + std::to_string(i), "h" + std::to_string(i) + ",x"});
  std::string argument = BuildReferralArgument(twenty);
  EXPECT_EQ(argument.find("c0,h0,c1,h1,"), 0u) << argument;
  EXPECT_EQ(argument.find("c15,h15"), argument.size() - 7);
  EXPECT_EQ(argument.find("c16"), std::string::npos);
  const std::string longest(128, 'a');
  struct Case {
    std::vector<Referral> referrals;
    const char *argument;
  } cases[] = {
      {{{"c1", "10.0.0.1:7222,b"}}, "c1,10.0.0.1:7222"},
      // Nothing passes through a command interpreter: any text is an address.
      {{{"nfs1", "fe80::1%eth0"}, {"c2", "h2"}}, "nfs1,fe80::1%eth0,c2,h2"},
      {{{"c1;rm", "$(id)"}, {"c 1", ""}}, "c1;rm,$(id),c 1,"},
      // Only the referral that would not pass as it is stays out.
      {{{"-x", "h"}, {"c2", "h2"}, {"-y", "h3"}}, "c2,h2,-y,h3"},
      {{{std::string(129, 'a'), "h"}, {"c2", std::string(129, 'b')}, {"c3", longest}},
       nullptr},
      {{{"c,1", "h"}, {std::string("c\0d", 3), "h"}, {"c2", "h2"}}, "c2,h2"},
  };
  for (const Case &c : cases) {
    const std::string want = c.argument ? c.argument : "c3," + longest;
    EXPECT_EQ(BuildReferralArgument(c.referrals), want) << want;
  }
  // Referrals that would take the argument past 1024 bytes stay out.
  std::vector<Referral> wide;
  for (int i = 0; i < 10; ++i) wide.push_back({"c" + std::to_string(i), std::string(100, 'h')});
  argument = BuildReferralArgument(wide);
  EXPECT_LE(argument.size(), kMaxReferralArgument);
  EXPECT_NE(argument.find("c8,"), std::string::npos);
  EXPECT_EQ(argument.find("c9,"), std::string::npos);
}

// The install folder is read once per process: the case sets it first, in
// a process of its own.
TEST(ReferralRunnerTest, TheProgramRunsDirectlyWithItsThreeArguments) {
  char pattern[] = "/tmp/referral_home_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  ASSERT_EQ(mkdir((home + "/server").c_str(), 0700), 0);
  const std::string program = home + "/server/getexportsinfo";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" << home
                         << "/args\"\nexit 3\n";
  chmod(program.c_str(), 0700);
  testing::InOwnProcess([&home] {
    setenv("TESK_HOME", home.c_str(), 1);
    const std::string exportFile = ExportFilePath(0xabc);
    ASSERT_FALSE(exportFile.empty());
    EXPECT_EQ(exportFile.substr(exportFile.rfind('/')), "/extnfsabc");
    struct stat info {};
    ASSERT_EQ(stat(exportFile.substr(0, exportFile.rfind('/')).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ExportFilePath(0xabc), exportFile);  // one folder per process

    EXPECT_EQ(RunExportInfoProgram(exportFile, "c1,h1;touch " + home + "/owned", 1), 3);
    std::stringstream args;
    args << std::ifstream(home + "/args").rdbuf();
    EXPECT_EQ(args.str(), "[" + exportFile + "]\n[30]\n[c1,h1;touch " + home + "/owned]\n");
    EXPECT_NE(access((home + "/owned").c_str(), F_OK), 0);

    // A program that cannot be started is named with the referrals' count.
    const std::string program = home + "/server/getexportsinfo";
    ASSERT_EQ(unlink(program.c_str()), 0);
    const std::string log = testing_support::TraceOf({TraceModule::Client}, [&] {
      EXPECT_NE(RunExportInfoProgram(exportFile, "c1,h1", 20), 0);
    });
    EXPECT_NE(log.find("Error executing " + program + " numRefs 20"), std::string::npos) << log;
  });
  EXPECT_EQ(system(("rm -rf " + home).c_str()), 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
