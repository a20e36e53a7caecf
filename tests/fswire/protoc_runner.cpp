/*
 * Hands a message to the protoc program through two temporary files and returns what it printed.
 * Decoding and encoding share one runner and differ only in the option name; success is protoc's
 * exit status. The hex helpers turn byte strings into the spaced form and back.
 */
#include "fswire/protoc_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tesk::testing {

namespace {

class TempFile {
 public:
  TempFile() {
    // Must be a writable array, because mkstemp replaces the Xs in place with the name it chose.
    char name[] = "/tmp/tesk-fswire-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

std::string RunProtoc(const std::string &mode, const std::string &type,
                      const std::string &schema, const std::string &input,
                      bool *ok) {
  TempFile in, out;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc reads it.
  std::ofstream(in.path(), std::ios::binary) << input;
  const std::string command = "protoc --proto_path=" TESK_PROTO_DIR " --" + mode +
                              "=" + type + " " + schema + " < " + in.path() +
                              " > " + out.path() + " 2>/dev/null";
  *ok = std::system(command.c_str()) == 0;
  std::ifstream result(out.path(), std::ios::binary);
  std::stringstream text;
  text << result.rdbuf();
  return text.str();
}

}  // namespace

std::string ProtocDecode(const std::string &type, const std::string &schema,
                         const std::string &bytes, bool *ok) {
  return RunProtoc("decode", type, schema, bytes, ok);
}

std::string ProtocEncode(const std::string &type, const std::string &schema,
                         const std::string &text, bool *ok) {
  return RunProtoc("encode", type, schema, text, ok);
}

std::string FromHex(const std::string &hex) {
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes += char(std::strtoul(digits.c_str(), nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

std::string ToHex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 and not a negative one.
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace tesk::testing
