// Path rules of the C API: the teskfs prefix and URI parts checked against
// Python's urllib.parse, path normalisation and the "$USERNAME" expansion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hdfs/hdfs_paths.h"
#include "hdfs/index_name.h"
#include "hdfs/working_directory.h"

namespace tesk {
namespace {

// One line per input from Python: "<scheme>|<hostname>|<port>|<path>".
std::vector<std::string> PythonParts(const std::vector<std::string> &inputs) {
  std::string script =
      "import sys, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if not line: continue\n"
      "    u = urllib.parse.urlsplit(line)\n"
      "    print('%s|%s|%s|%s' % (u.scheme, u.hostname or '', u.port or '', u.path))\n";
  const std::string scriptPath = ::testing::TempDir() + "/uri_parts.py";
  const std::string inputPath = ::testing::TempDir() + "/uri_inputs.txt";
  FILE *file = fopen(scriptPath.c_str(), "w");
  fputs(script.c_str(), file);
  fclose(file);
  file = fopen(inputPath.c_str(), "w");
  for (const std::string &input : inputs) fprintf(file, "%s\n", input.c_str());
  fclose(file);
  const std::string command = "/usr/bin/python3 " + scriptPath + " < " + inputPath;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  char line[8192];
  while (pipe && fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
    parts.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(line.substr(start));
  return parts;
}

const std::vector<std::string> kUris = {
    "teskfs://host/a/b",        "teskfs://host:7222/a/b",   "TESKFS://Host:9000/x",
    "teskfs:///a",              "teskfs://host",            "teskfs://host/",
    "teskfs://host/a//b/",      "teskfs:/abs/p",            "teskfs:rel/p",
    "teskfs://10.0.0.1:1/d",    "teskfs://h:0/z",           "hdfs://h/a",
    "other://x/y",              "/plain/abs",               "plain/rel",
    "teskfs://[::1]:7222/v6",   "teskfs://my-host.example.com/deep/er/path",
};

TEST(HdfsPathsTest, StripUriPrefixAgreesWithUrllibOnThePath) {
  const std::vector<std::string> python = PythonParts(kUris);
  ASSERT_EQ(python.size(), kUris.size());
  for (size_t i = 0; i < kUris.size(); ++i) {
    const std::vector<std::string> parts = Split(python[i]);
    ASSERT_EQ(parts.size(), 4u) << python[i];
    const std::string scheme = parts[0];
    const char *stripped = StripUriPrefix(kUris[i].c_str());
    SCOPED_TRACE(kUris[i]);
    if (scheme.empty()) {
      ASSERT_NE(stripped, nullptr);
      EXPECT_EQ(std::string(stripped), parts[3]);
    } else if (scheme != "teskfs") {
      EXPECT_EQ(stripped, nullptr);
    } else if (!parts[1].empty() && parts[3].empty()) {
      EXPECT_EQ(stripped, nullptr);  // a host without a path
    } else {
      ASSERT_NE(stripped, nullptr);
      EXPECT_EQ(std::string(stripped), parts[3]);
    }
  }
}

TEST(HdfsPathsTest, TeskfsUriPartsAgreeWithUrllib) {
  const std::vector<std::string> python = PythonParts(kUris);
  ASSERT_EQ(python.size(), kUris.size());
  for (size_t i = 0; i < kUris.size(); ++i) {
    const std::vector<std::string> parts = Split(python[i]);
    SCOPED_TRACE(kUris[i]);
    std::string host, path;
    uint16_t port = 0;
    const bool parsed = ParseTeskfsUri(kUris[i].c_str(), &host, &port, &path);
    EXPECT_EQ(parsed, parts[0] == "teskfs");
    if (!parsed) continue;
    std::string lowered = host;
    for (char &c : lowered) c = static_cast<char>(tolower(c));
    if (!lowered.empty() && lowered.front() == '[') lowered = lowered.substr(1, lowered.size() - 2);
    EXPECT_EQ(lowered, parts[1]);
    const int expectedPort = parts[2].empty() || parts[2] == "0" ? 7222 : std::stoi(parts[2]);
    EXPECT_EQ(port, expectedPort);
    EXPECT_EQ(path, parts[3]);
  }
}

TEST(HdfsPathsTest, NormalizePathFoldsSlashes) {
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {{"//a///b/", "/a/b"}, {"/", "/"}, {"///", "/"},
                        {"/a/b", "/a/b"},     {"a//b/", "a/b"}, {"/a/", "/a"}};
  for (const Case &c : cases) {
    std::string path = c.in;
    EXPECT_EQ(NormalizePath(&path), 0);
    EXPECT_EQ(path, c.out) << c.in;
  }
  std::string empty;
  errno = 0;
  EXPECT_EQ(NormalizePath(&empty), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(HdfsPathsTest, PathsThatDoNotFitTheBufferAreRefusedNotCut) {
  ASSERT_EQ(SetWorkingDirectory("/wd"), 0);
  // "/wd/" + name: 4095 bytes fit the 4096-byte buffer, 4096 do not.
  const std::string fits(4095 - 4, 'a'), over(4096 - 4, 'a');
  std::string out;
  EXPECT_EQ(PreparePath(fits.c_str(), &out), 0);
  EXPECT_EQ(out, "/wd/" + fits);
  struct Case {
    std::string path;
    bool copyLimit;
  };
  const Case refused[] = {{over, false}, {over, true}, {"/" + std::string(4095, 'b'), true}};
  for (const Case &c : refused) {
    errno = 0;
    EXPECT_EQ(PreparePath(c.path.c_str(), &out, c.copyLimit), -1) << c.path.size();
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  errno = 0;
  EXPECT_EQ(SetWorkingDirectory(std::string(4093, 'c').c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(WorkingDirectory(), "/wd");
}

TEST(HdfsPathsTest, GlobalPathsNameTheirCluster) {
  std::string name;
  EXPECT_TRUE(GetClusterNameFromPath("/tesk/c1/x", &name));
  EXPECT_EQ(name, "c1");
  EXPECT_TRUE(GetClusterNameFromPath("/tesk//c2", &name));
  EXPECT_EQ(name, "c2");
  EXPECT_FALSE(GetClusterNameFromPath("/tesk/", &name));
  EXPECT_FALSE(IsGlobalPath("/Tesk/c1/x"));
  EXPECT_TRUE(IsGlobalPath("/tesk/c1"));
}

TEST(HdfsPathsTest, ReplaceAllReplacesEveryOccurrence) {
  struct Case {
    const char *s, *pattern, *replacement, *out;
  };
  const Case cases[] = {
      {"/data/$USERNAME", "$USERNAME", "alice", "/data/alice"},
      {"$U$U$U", "$U", "ab", "ababab"},
      {"aaaa", "aa", "b", "bb"},
      {"/none", "$USERNAME", "x", "/none"},
      {"", "x", "y", ""},
      {"abc", "", "y", "abc"},
      {"$USERNAME/$USERNAME", "$USERNAME", "", "/"},
  };
  for (const Case &c : cases) {
    std::string out;
    ASSERT_TRUE(ReplaceAll(c.s, c.pattern, c.replacement, &out));
    EXPECT_EQ(out, c.out) << c.s;
  }
}

TEST(HdfsPathsTest, IndexTablesAreNamedByTablePathAndIndexName) {
  struct Case {
    std::string path;
    const char *index;  // null: the name could not be had
    size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/t/table", "byName", 4096, "/t/table:byName"},
      {"/t/table", nullptr, 4096, "/t/table:????"},
      {"/t/table", "byName", 12, "/t/table:by"},
      {std::string(4095, 'p'), "x", 4096, std::string(4095, 'p')},
  };
  for (const Case &c : cases) {
    std::string path = c.path;
    const std::string index = c.index != nullptr ? c.index : "";
    AppendIndexName(&path, c.index != nullptr ? &index : nullptr, c.limit);
    EXPECT_EQ(path, c.expected) << c.path.size() << " " << c.limit;
  }
}

}  // namespace
}  // namespace tesk
