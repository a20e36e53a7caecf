// Per-cluster options: the key table, value rules, changes once set, and
// queries made before anything was parsed (they fail closed).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "security/cluster_options.h"
#include "security/security.h"

namespace tesk {
namespace {

using fs::TeskClusterOptions;

TEST(ClusterOptions, BeforeParsingSecurityReadsAsOn) {
  TeskClusterOptions options;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(options.IsSecurityEnabled("c"));
  EXPECT_FALSE(options.IsReplayDetectionDisabled("c"));
  EXPECT_FALSE(options.IsUseKerberoseEnabled("c"));
  EXPECT_EQ(options.GetGrixHttpsPort("c"), 7443);
  char buf[16];
  EXPECT_EQ(options.GetClusterOption("c", "secure", buf, sizeof(buf)), EINVAL);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Error: GetIntValue called without parsing Conf file\n"),
            std::string::npos);
  EXPECT_NE(printed.find("Error: GetClusterOption called without parsing Conf file\n"),
            std::string::npos);
}

TEST(ClusterOptions, DefaultsOfAClusterWithoutOptions) {
  TeskClusterOptions options;
  options.SetParsingDone();
  EXPECT_TRUE(options.IsSecurityEnabled("plain"));
  EXPECT_EQ(options.GetGrixHttpsPort("plain"), 7443);
  char buf[8] = "x";
  ASSERT_EQ(options.GetGrixPrincipal("plain", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(options.GetClusterOption("plain", "secure", buf, 4), ENOMEM);
  ASSERT_EQ(options.GetClusterOption("plain", "SECURE", buf, 5), 0);
  EXPECT_STREQ(buf, "true");
  EXPECT_EQ(options.GetClusterOption("plain", "nosuch", buf, 8), EINVAL);
  EXPECT_EQ(options.GetGrixHttpsPort(nullptr), -1);
  EXPECT_FALSE(options.IsSecurityEnabled(nullptr));
}

TEST(ClusterOptions, SettingRules) {
  TeskClusterOptions options;
  struct Step {
    const char *cluster;
    const char *key;
    const char *value;
    int expected;
  };
  const Step steps[] = {
      {"c1", "SECURE", "False", 0},
      {"c1", "secure", "false", 0},           // the same value again
      {"c1", "secure", "true", EINVAL},       // cannot change once set
      {"c1", "IPv6Support", "true", 0},
      {"c1", "ipv6support", "false", 0},      // this one may change
      {"c1", "IPv6Support", "maybe", EINVAL},
      {"c2", "grixHttpsPort", "70000", EINVAL},
      {"c2", "grixHttpsPort", "-1", EINVAL},
      {"c2", "grixHttpsPort", "99999999999999999999", EINVAL},
      {"c2", "grixHttpsPort", "8443", 0},
      {"c3", "grixHttpsPort", "abc", 0},      // read as 0, as atoi would
      {"c3", "kerberosEnable", "TRUE", 0},
      {"c3", "disableReplayDetection", "true", 0},
      {"c3", "grixPrincipal", "grix/host@REALM", 0},
      {"c3", "foo", "bar", EINVAL},
      {"c3", nullptr, "bar", EINVAL},
      {"My.Cluster", "secure", "false", 0},
  };
  for (const Step &step : steps) {
    EXPECT_EQ(options.SetClusterOption(step.cluster, step.key, step.value), step.expected)
        << step.cluster << " " << (step.key ? step.key : "(null)") << "=" << step.value;
  }
  EXPECT_TRUE(options.IsParsingDone());
  EXPECT_FALSE(options.IsSecurityEnabled("c1"));
  EXPECT_EQ(options.GetGrixHttpsPort("c2"), 8443);
  EXPECT_EQ(options.GetGrixHttpsPort("c3"), 0);
  EXPECT_TRUE(options.IsUseKerberoseEnabled("c3"));
  EXPECT_TRUE(options.IsReplayDetectionDisabled("c3"));
  char buf[64];
  ASSERT_EQ(options.GetClusterOption("c1", "IPv6Support", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "false");
  ASSERT_EQ(options.GetGrixPrincipal("c3", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "grix/host@REALM");
  EXPECT_FALSE(options.IsSecurityEnabled("My.Cluster"));
  EXPECT_TRUE(options.IsSecurityEnabled("my.cluster"));  // names keep their case
}

TEST(ClusterOptions, EntryPointOfTheClustersFileReaders) {
  char no_equals[] = "secure";
  EXPECT_EQ(SetClusterOptionEntry("entry-c", no_equals), EINVAL);
  char token[] = "secure=false";
  EXPECT_EQ(SetClusterOptionEntry("entry-c", token), 0);
  EXPECT_STREQ(token, "secure");  // the '=' became the end of the key
  EXPECT_EQ(SetClusterOptionEntry(nullptr, token), EINVAL);
  char unknown[] = "foo=bar";
  EXPECT_EQ(SetClusterOptionEntry("entry-c", unknown), EINVAL);
  EXPECT_TRUE(fs::Security::GetSecurityInstance()->IsParsingDone());
  EXPECT_FALSE(fs::Security::IsSecurityEnabled("entry-c"));
}

}  // namespace
}  // namespace tesk
