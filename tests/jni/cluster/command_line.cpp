/*
 * Splits a command line into tokens, decodes them as typed arguments and builds the reply in the
 * same encoding. Reading a missing or malformed argument throws CommandError, which the main loop
 * turns into an "error" line. Reply calls append in order and return the reply itself, so they
 * chain.
 */
#include "command_line.h"

#include <cstdlib>

namespace tesk {
namespace jnitest {

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw CommandError("not hex");
}

}  // namespace

const std::string &Args::At(size_t i) const {
  if (i >= tokens_.size()) throw CommandError("argument " + std::to_string(i) + " missing");
  return tokens_[i];
}

int64_t Args::Int(size_t i) const {
  const std::string &token = At(i);
  char *end = nullptr;
  const long long value = std::strtoll(token.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so "12x" leaves `end` on the x. An empty
  // token would pass that test and is checked separately.
  if (token.empty() || *end != '\0') throw CommandError("not a number: " + token);
  return value;
}

std::string Args::Text(size_t i) const {
  const std::string &token = At(i);
  // Both marks decode to an empty string; IsNull tells them apart.
  if (token == "-" || token == "~") return std::string();
  if (token.size() % 2 != 0) throw CommandError("odd hex");
  std::string out;
  for (size_t k = 0; k < token.size(); k += 2) {
    out.push_back(static_cast<char>(Nibble(token[k]) * 16 + Nibble(token[k + 1])));
  }
  return out;
}

std::vector<std::string> Args::Texts(size_t from) const {
  std::vector<std::string> out;
  for (size_t i = from; i < tokens_.size(); ++i) out.push_back(Text(i));
  return out;
}

Reply &Reply::Int(int64_t value) {
  line_ += " " + std::to_string(value);
  return *this;
}

Reply &Reply::Text(const std::string &bytes) {
  // A bare empty value would vanish in SplitLine, which drops empty tokens.
  line_ += " " + (bytes.empty() ? std::string("-") : Hex(bytes));
  return *this;
}

Reply &Reply::Null() {
  line_ += " ~";
  return *this;
}

testcluster::Cluster &Session::Started() const {
  if (!cluster) throw CommandError("no cluster started");
  return *cluster;
}

std::vector<std::string> SplitLine(const std::string &line) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < line.size()) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) space = line.size();
    if (space > start) tokens.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return tokens;
}

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't give a negative index: 0xe9 becomes "e9".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace jnitest
}  // namespace tesk
