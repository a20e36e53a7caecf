/*
 * Runs Python scripts and protoc as shell commands for tests, with hex helpers for passing bytes
 * as text. Script files live in a TempDir, which removes its folder when it goes out of scope, and
 * Quote keeps each path and argument a single shell word.
 */
#include "support/python_oracle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include "support/tree_paths.h"

namespace tesk::testing {

namespace {

// A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string RunPython(const std::string &script, const std::vector<std::string> &args,
                      int *status) {
  // Must outlive the pclose below, since Python reads the script from this folder.
  TempDir dir;
  dir.Write("oracle.py", script);
  std::string command = "/usr/bin/python3 " + Quote(dir.File("oracle.py"));
  for (const std::string &arg : args) command += " " + Quote(arg);
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // Waits for the child; the output was read to its end first, so the child cannot be stuck on a
  // full pipe.
  int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string ToHex(const unsigned char *bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string ToHex(const std::string &bytes) {
  return ToHex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::string FromHex(const std::string &hex) {
  std::string out;
  // The bound skips an unpaired last digit: "0a1" gives one byte. A pair that does not start with
  // a number makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/tesk_security_XXXXXX";
  const char *made = mkdtemp(pattern);
  path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
  std::string command = "rm -rf " + Quote(path_);
  // When mkdtemp failed, path_ is the shared /tmp itself, which must not be deleted.
  if (path_ != "/tmp") (void)!std::system(command.c_str());
}

void TempDir::Write(const std::string &name, const std::string &content) const {
  std::ofstream(File(name), std::ios::binary) << content;
}

void GeneratePythonProtos(const std::string &dir) {
  std::string command = "protoc -I " + Quote(tesk::testing::ProtoDir()) +
                        " --python_out=" + Quote(dir) + " " +
                        Quote(tesk::testing::ProtoDir() + "/security.proto");
  // A fatal assertion only returns from this function, so the caller keeps running after a
  // failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tesk::testing
