// The clusters-file parser over a table of real-looking files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"

namespace tesk {
namespace {

using fs::ClusterConfEntry;
using fs::ClusterConfParser;
using fs::GrixHost;
using fs::String;
using testing::TempDir;

// "name: host(port,name?)[addr addr] host..." of every entry of a file.
std::vector<std::string> Describe(ClusterConfParser *parser) {
  std::vector<std::string> out;
  while (const ClusterConfEntry *entry = parser->GetNextEntry()) {
    std::string text = std::string(entry->GetClusterName()) + ":";
    for (GrixHost *host : *entry->GetGrixHosts()) {
      text += " " + std::to_string(host->GetPort());
      if (host->GetHostName() != nullptr) text += std::string(",") + host->GetHostName();
      text += "[";
      IpAddr *ips = nullptr;
      int count = 0;
      host->GetIPs(&ips, &count);
      for (int i = 0; i < count; ++i) {
        char buf[80];
        ips[i].Format(buf, sizeof(buf));
        text += (i ? " " : "") + std::string(buf);
      }
      text += "]";
    }
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> ParseFile(const std::string &content) {
  TempDir dir;
  dir.Write("clusters.conf", content);
  ::testing::internal::CaptureStderr();
  ClusterConfParser parser(dir.File("clusters.conf").c_str());
  std::vector<std::string> out = Describe(&parser);
  ::testing::internal::GetCapturedStderr();
  return out;
}

std::string ManyAddresses(int n, const char *separator) {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += (i > 1 ? separator : "") + std::string("10.9.0.") + std::to_string(i);
  return out;
}

TEST(ClustersFile, TableOfFiles) {
  const std::string long_line =
      "wide " + std::string(9000, ' ') + "10.1.1.1 " + std::string(900, ' ') + "\n";
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"comments, blanks and a last line without newline",
       "# comment\n\n#c1 10.0.0.1\nc9 10.0.0.9", {}},
      {"several clusters with options",
       "prod secure=true 10.10.1.1:7222 node2,10.10.1.2;10.10.1.3:7222\n"
       "dev secure=false 10.20.0.1:5660\n",
       {"prod: 7222[10.10.1.1] 7222,node2[10.10.1.2 10.10.1.3]", "dev: 5660[10.20.0.1]"}},
      {"a plain address", "c1 10.0.0.1\n", {"c1: 7222[10.0.0.1]"}},
      {"a named address", "c1 h1,10.0.0.5\n", {"c1: 7222,h1[10.0.0.5]"}},
      {"a resolved name", "c1 localhost:7222\n", {"c1: 7222,localhost[127.0.0.1]"}},
      {"bracketed IPv6", "c1 [fe80::1]:7222\n",
       {"c1: 7222[fe80:0000:0000:0000:0000:0000:0000:0001]"}},
      {"an IPv6 address without port keeps the default port and names no host",
       "c1 fe80::5\n", {"c1: 7222[fe80:0000:0000:0000:0000:0000:0000:0005]"}},
      {"an unbracketed IPv6 address and port, as the location server writes them",
       "c1 fe80::1:5660\n", {"c1: 5660[fe80:0000:0000:0000:0000:0000:0000:0001]"}},
      {"an IPv6 address in another numeric form names no host",
       "c1 FE80:0:0::0001:5660\n", {"c1: 5660[fe80:0000:0000:0000:0000:0000:0000:0001]"}},
      {"a cluster group line of IPv4 and IPv6 nodes",
       "g secure=true 10.0.0.1:7222;fe80::2:7222 fe80::3:7223\n",
       {"g: 7222[10.0.0.1 fe80:0000:0000:0000:0000:0000:0000:0002] "
        "7223[fe80:0000:0000:0000:0000:0000:0000:0003]"}},
      {"leading spaces then # is a name", "   # 10.0.0.1\n", {"#: 7222[10.0.0.1]"}},
      {"a name alone, or with options only, is skipped",
       "lonely\nopts secure=true\nok 10.0.0.2\n", {"ok: 7222[10.0.0.2]"}},
      {"a refused option drops the line and its hosts",
       "bad 10.0.0.3 secure=sometimes\ngood 10.0.0.4\n", {"good: 7222[10.0.0.4]"}},
      {"a host whose items all fail is dropped",
       "c1 no.such.host.invalid;300.1.1.1 10.0.0.6\n", {"c1: 7222[10.0.0.6]"}},
      {"ports outside 1..65535 are refused, not wrapped",
       "c1 10.0.0.7:70000 10.0.0.8:0 10.0.0.10:123456 10.0.0.9:65535\n",
       {"c1: 65535[10.0.0.9]"}},
      {"17 addresses keep the first 16", "c1 " + ManyAddresses(17, ";") + "\n",
       {"c1: 7222[" + ManyAddresses(16, " ") + "]"}},
      {"a 10000-byte line is read whole", "first 10.0.0.1\n" + long_line + "last 10.0.0.2\n",
       {"first: 7222[10.0.0.1]", "wide: 7222[10.1.1.1]", "last: 7222[10.0.0.2]"}},
      {"an over-long line is skipped whole, never split",
       "before 10.0.0.1\nhuge " + std::string(40000, ' ') + "10.0.0.66 " +
           std::string(100, 'x') + " 10.0.0.67\nafter 10.0.0.2\n",
       {"before: 7222[10.0.0.1]", "after: 7222[10.0.0.2]"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ParseFile(c.content), c.expected) << c.what;
  }
}

TEST(ClustersFile, LineBufferBoundaries) {
  // 4094 characters and a newline fit the inline buffer; one more does not.
  for (size_t length : {4094u, 4095u, 8191u, 16383u, 32763u}) {
    std::string line = "c1 10.0.0.1";
    line += std::string(length - line.size(), ' ');
    std::vector<std::string> got = ParseFile(line + "\nc2 10.0.0.2\n");
    EXPECT_EQ(got, (std::vector<std::string>{"c1: 7222[10.0.0.1]", "c2: 7222[10.0.0.2]"}))
        << length;
  }
  std::vector<std::string> got =
      ParseFile("c1 10.0.0.1" + std::string(32764 - 11, ' ') + "\nc2 10.0.0.2\n");
  EXPECT_EQ(got, (std::vector<std::string>{"c2: 7222[10.0.0.2]"}));
}

TEST(ClustersFile, HostLimitPerLine) {
  std::string line = "big";
  for (int i = 0; i < 130; ++i)
    line += " 10.8." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
  TempDir dir;
  dir.Write("c", line + "\n");
  ClusterConfParser parser(dir.File("c").c_str());
  const ClusterConfEntry *entry = parser.GetNextEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetGrixHosts()->size(), 128u);
  EXPECT_EQ(entry->GetHash(), String::HashCode(line.c_str()));
}

TEST(ClustersFile, SearchesAndFileSwitch) {
  TempDir dir;
  dir.Write("a", "c1 10.0.0.1:5660\nc2 10.0.0.2\nc3 10.0.0.3\n");
  dir.Write("b", "other 10.5.0.1\n");
  ClusterConfParser parser(dir.File("a").c_str());
  EXPECT_STREQ(parser.GetDefaultClusterName(), "c1");
  const ClusterConfEntry *found = parser.FindEntry("C2");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->GetClusterName(), "c2");
  const ClusterConfEntry *next = parser.GetNextEntry();
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->GetClusterName(), "c3");
  EXPECT_EQ(parser.FindEntry("nosuch"), nullptr);
  EXPECT_EQ(parser.FindEntry(nullptr), nullptr);

  IpAddr addr;
  addr.Parse("10.0.0.1", true);
  EXPECT_TRUE(parser.ClusterContainsIP("c1", &addr, 5660));
  EXPECT_FALSE(parser.ClusterContainsIP("c1", &addr, 7222));
  EXPECT_FALSE(parser.ClusterContainsIP("c9", &addr, 5660));

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.SetNewClusterConfFile(dir.File("missing").c_str()));
  EXPECT_EQ(parser.GetNextEntry(), nullptr);
  EXPECT_TRUE(parser.SetNewClusterConfFile(dir.File("b").c_str()));
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Cluster conf file: " + dir.File("b") + " updated\n"),
            std::string::npos);
  const ClusterConfEntry *entry = parser.GetNextEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->GetClusterName(), "other");
  parser.rewind();
  EXPECT_STREQ(parser.GetNextEntry()->GetClusterName(), "other");
}

// The library's lines go to the standard error stream: an application's
// standard output carries only what it writes itself.
TEST(ClustersFile, NoFileNoEntries) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ClusterConfParser missing("/nonexistent/tesk-clusters.conf");
  char empty[] = "";
  ClusterConfParser text(empty, 0);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(printed.find("error opening /nonexistent/tesk-clusters.conf, err="),
            std::string::npos);
  EXPECT_EQ(missing.GetNextEntry(), nullptr);
  EXPECT_EQ(missing.GetDefaultClusterName(), nullptr);
  EXPECT_EQ(text.GetNextEntry(), nullptr);
  EXPECT_NE(printed.find("Zero size string passed for configuration"), std::string::npos);

  // A TESK_HOME longer than any path does not overflow the default path.
  setenv("TESK_HOME", ("/" + std::string(5000, 'h')).c_str(), 1);
  ::testing::internal::CaptureStderr();
  ClusterConfParser long_home;
  ::testing::internal::GetCapturedStderr();
  unsetenv("TESK_HOME");
  EXPECT_EQ(long_home.GetNextEntry(), nullptr);
}

// The default clusters file of a TESK_HOME with a long path, as a user's
// home folder or a test's scratch folder gives, is read.
TEST(ClustersFile, DefaultFileUnderALongHome) {
  TempDir dir;
  const std::string home = dir.path() + "/" + std::string(100, 'h');
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/conf").c_str(), 0700), 0);
  std::ofstream(home + "/conf/tesk-clusters.conf") << "longhome secure=false 10.0.0.1\n";
  setenv("TESK_HOME", home.c_str(), 1);
  ClusterConfParser parser;
  unsetenv("TESK_HOME");
  EXPECT_STREQ(parser.GetDefaultClusterName(), "longhome");
  std::filesystem::remove_all(home);
}

TEST(ClustersFile, OptionsReachTheSecurityObject) {
  std::vector<std::string> got = ParseFile("optc secure=false grixHttpsPort=9443 10.0.0.1\n");
  ASSERT_EQ(got.size(), 1u);
  fs::Security *s = fs::Security::GetSecurityInstance();
  EXPECT_TRUE(s->IsParsingDone());
  EXPECT_FALSE(s->DataSecurityOn("optc"));
  EXPECT_EQ(s->GetGrixHttpsPort("optc"), 9443);
}

// The addresses-only reading: options are neither applied nor refused
// (their tokens give no address), names are not resolved.
TEST(ClustersFile, AnAddressesOnlyReadingTakesWrittenAddresses) {
  TempDir dir;
  dir.Write("clusters.conf",
            "addr.only secure=maybe localhost:7222 10.0.0.7:5660;[fe80::2]:7000 h1,10.0.0.8\n"
            "addr.names localhost\n");
  ClusterConfParser parser(dir.File("clusters.conf").c_str(),
                           ClusterConfParser::Reading::kAddressesOnly);
  EXPECT_EQ(Describe(&parser), std::vector<std::string>({"addr.only: 7000[10.0.0.7 "
                                                         "fe80:0000:0000:0000:0000:0000:0000:0002]"
                                                         " 7222,h1[10.0.0.8]"}));
  fs::Security *s = fs::Security::GetSecurityInstance();
  s->SetParsingDone();
  char value[16] = {};
  ASSERT_EQ(s->GetClusterOption("addr.only", "secure", value, sizeof value), 0);
  EXPECT_STREQ(value, "true") << "no option of the line was recorded";
  // The cluster reading refuses the same line for its option.
  EXPECT_TRUE(ParseFile("addr.only2 secure=maybe 10.0.0.7:5660\n").empty());
}

TEST(StringHash, JavaStyleSignedBytes) {
  EXPECT_EQ(String::HashCode(""), 0u);
  EXPECT_EQ(String::HashCode("abc"), 96354u);
  EXPECT_EQ(String::HashCode("\xe9"), 4294967296u - 23u);
}

}  // namespace
}  // namespace tesk
