#include "protoc_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tesk::testing {

namespace {

std::string TempPath(const char *tag) {
  return ::testing::TempDir() + "wire_" + tag + "_" +
         std::to_string(getpid());
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs protoc with `mode` (--decode or --encode) on the input bytes; the
// test fails when protoc does not exit with 0.
std::string RunProtoc(const std::string &mode, const std::string &schema,
                      const std::string &type, const std::string &input) {
  std::string in_path = TempPath("in");
  std::string out_path = TempPath("out");
  WriteFile(in_path, input);
  std::string command = "protoc --proto_path=" TESK_PROTO_DIR " " + mode +
                        "=tesk.fs." + type + " " + schema + " < " + in_path +
                        " > " + out_path;
  int status = system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  std::string output = ReadFile(out_path);
  remove(in_path.c_str());
  remove(out_path.c_str());
  return output;
}

}  // namespace

std::string ProtocDecode(const std::string &schema, const std::string &type,
                         const std::string &bytes) {
  return RunProtoc("--decode", schema, type, bytes);
}

std::string ProtocEncode(const std::string &schema, const std::string &type,
                         const std::string &text) {
  return RunProtoc("--encode", schema, type, text);
}

std::string Hex(const std::string &text) {
  std::string bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits.push_back(c);
    if (digits.size() == 2) {
      bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

std::string ToHex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

}  // namespace tesk::testing
