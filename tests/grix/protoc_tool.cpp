/*
 * Converts between bytes and hex text, and runs protoc through the shell to encode or decode a
 * message. Both protoc calls end in one runner, which puts the input into a fresh temporary
 * directory, redirects output and messages to files there, reads them back and removes the
 * directory. Nothing is shared between calls, as each has its own directory. A protoc failure is
 * reported by an empty result, while a failure to create the directory throws.
 */
#include "grix/protoc_tool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tesk::test {

std::string Unhex(const std::string &hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // Two digits make one byte, so "0a 0" leaves three digits after the blanks are dropped and is
  // refused.
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + hex);
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type matters: with a signed char, a byte such as 0xff would be negative and the
  // shift below would give an index outside the digits.
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

namespace {

namespace fsys = std::filesystem;

std::string SchemaList() {
  std::vector<std::string> names;
  for (const auto &entry : fsys::directory_iterator(TESK_PROTO_DIR)) {
    if (entry.path().extension() == ".proto") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::string list;
  // Each name gets a leading blank, so the list can be appended directly after the type in the
  // command line.
  for (const std::string &name : names) list += " " + name;
  return list;
}

std::string ReadAll(const fsys::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs protoc with `mode` (encode or decode) on `input`; the type names of
// the tests are fixed identifiers, never outside text.
std::string RunProtoc(const std::string &mode, const std::string &type,
                      const std::string &input, std::string *error) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/tesk-protoc-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fsys::path dir(pattern);
  {
    // The inner block closes the stream, and so flushes the input, before protoc is started.
    std::ofstream out(dir / "in", std::ios::binary);
    out << input;
  }
  const std::string command =
      "protoc --proto_path=" TESK_PROTO_DIR " --" + mode + "=" + type +
      SchemaList() + " < " + (dir / "in").string() + " > " +
      (dir / "out").string() + " 2> " + (dir / "err").string();
  const int rc = std::system(command.c_str());
  std::string output = ReadAll(dir / "out");
  // The messages are copied on success too, so the caller's string is overwritten either way. This
  // has to happen before the directory is removed.
  if (error != nullptr) *error = ReadAll(dir / "err");
  fsys::remove_all(dir);
  // Output that protoc wrote before failing is dropped, so callers never see a partial result.
  if (rc != 0) return std::string();
  return output;
}

}  // namespace

std::string ProtocEncode(const std::string &type, const std::string &text,
                         std::string *error) {
  return RunProtoc("encode", type, text, error);
}

std::string ProtocDecode(const std::string &type, const std::string &bytes,
                         std::string *error) {
  return RunProtoc("decode", type, bytes, error);
}

}  // namespace tesk::test
