/*
 * Converts between hex text and bytes, and encodes or decodes messages by running protoc through
 * the shell. Each run gets a scratch folder of its own for input, output and errors, which is read
 * back and removed before the result is judged. Failures are reported to GoogleTest without ending
 * the test, so callers go on with whatever string is returned.
 */
#include "support/protoc_tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "support/scratch_folder.h"

namespace tesk::testing {

namespace {

namespace fsys = std::filesystem;

// " a.proto b.proto ...": every schema, in name order.
std::string SchemaList() {
  // Directory order is unspecified; the set sorts the names, so the command line is the same on
  // each run.
  std::set<std::string> names;
  for (const auto &entry : fsys::directory_iterator(TESK_PROTO_DIR)) {
    if (entry.path().extension() == ".proto") {
      names.insert(entry.path().filename().string());
    }
  }
  std::string list;
  for (const std::string &name : names) list += " " + name;
  return list;
}

std::string ReadAll(const fsys::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs protoc with `args` on `input`; a non-zero exit or anything written to
// standard error fails the test. The arguments are fixed identifiers of the
// tests, never outside text.
std::string RunProtoc(const std::string &args, const std::string &input) {
  std::string pattern = ScratchPattern("tesk-protoc-");
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return std::string();
  }
  const fsys::path dir(pattern);
  // The temporary stream is closed at the end of this statement, so the input is complete on disk
  // before protoc starts.
  std::ofstream(dir / "in", std::ios::binary) << input;
  const std::string command = "protoc --proto_path=" TESK_PROTO_DIR " " + args +
                              " < " + (dir / "in").string() + " > " +
                              (dir / "out").string() + " 2> " +
                              (dir / "err").string();
  const int status = std::system(command.c_str());
  std::string output = ReadAll(dir / "out");
  const std::string error = ReadAll(dir / "err");
  fsys::remove_all(dir);
  // A mere warning fails the run too, even when protoc exits with 0.
  if (status != 0 || !error.empty()) {
    ADD_FAILURE() << command << "\nexit code "
                  << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
                  << error;
    return std::string();
  }
  return output;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ProtocEncode(const std::string &type, const std::string &text) {
  // SchemaList begins with a blank, which keeps the type name apart from the first schema file.
  return RunProtoc("--encode=" + type + SchemaList(), text);
}

std::string ProtocDecode(const std::string &type, const std::string &bytes) {
  return RunProtoc("--decode=" + type + SchemaList(), bytes);
}

std::string ProtocDecodeRaw(const std::string &bytes) {
  return RunProtoc("--decode_raw", bytes);
}

std::string HexToBytes(const std::string &hex) {
  std::string bytes;
  // The first digit of a pair waits here, and -1 means none is waiting. For "ac", 10 is held, then
  // 10 << 4 | 12 gives 172.
  int high = -1;
  for (char c : hex) {
    // The cast is needed because isspace is undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int value = DigitValue(c);
    if (value < 0) {
      ADD_FAILURE() << "not a hex digit in \"" << hex << "\"";
      return std::string();
    }
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high << 4 | value);
      high = -1;
    }
  }
  // The complete bytes are still returned and the lone digit is dropped: "0a1" gives the single
  // byte 0a.
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits in \"" << hex << "\"";
  return bytes;
}

std::string BytesToHex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Taking each byte as unsigned keeps c >> 4 within 0 to 15, a valid index into kDigits, for
  // bytes of 0x80 and above.
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace tesk::testing
