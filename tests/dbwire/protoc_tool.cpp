/*
 * Converts messages between bytes and text by running protoc through the shell, and bytes to and
 * from hex. The decode and encode functions only build arguments; RunProtoc passes input and
 * output through temporary files, because the data may hold any byte, and removes them afterwards.
 */
#include "protoc_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tesk::testing {
namespace {

const char *const kSchemas =
    "dbserver.proto dbfilters.proto ostracommon.proto tolvancommon.proto "
    "tolvanserver.proto";

std::string TempPath() {
  char name[] = "/tmp/dbwire-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs protoc with `args`, feeding `input`; fails the test on a bad exit.
std::string RunProtoc(const std::string &args, const std::string &input) {
  std::string in_path = TempPath();
  std::string out_path = TempPath();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc opens it.
  std::ofstream(in_path, std::ios::binary) << input;
  std::string command = std::string("protoc --proto_path=") + TESK_PROTO_DIR +
                        " " + args + " < " + in_path + " > " + out_path +
                        " 2>&1";
  int status = std::system(command.c_str());
  std::string output = ReadFile(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  // Non-fatal, because the ASSERT macros cannot be used in a function that returns a value. The
  // output holds stderr as well, so the message shows protoc's own complaint.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << command << "\n" << output;
  return output;
}

}  // namespace

std::string ProtocDecode(const std::string &type, const std::string &bytes) {
  return RunProtoc("--decode=tesk.fs." + type + " " + kSchemas, bytes);
}

std::string ProtocEncode(const std::string &type, const std::string &text) {
  return RunProtoc("--encode=tesk.fs." + type + " " + kSchemas, text);
}

std::string ProtocDecodeRaw(const std::string &bytes) {
  return RunProtoc("--decode_raw", bytes);
}

std::string Hex(const std::string &bytes) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char digits[4];
  // Unsigned, or bytes from 80 up would be sign-extended when printed.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof(digits), out.empty() ? "%02x" : " %02x", c);
    out += digits;
  }
  return out;
}

std::string Unhex(const std::string &hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

}  // namespace tesk::testing
