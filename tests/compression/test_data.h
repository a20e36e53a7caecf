// Chunks of test data: text-like, random and constant bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tesk::testing {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 1) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (auto &b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Words drawn from a small vocabulary, as in logs or documents.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t seed = 1) {
  static const char *const kWords[] = {
      "container", "volume ", "read ", "write", " the ", "file server",
      "\n", "snapshot", "0123", "ticket ", "chunk ", "of ", "a ", "table",
      "stream ", "row ", "42 ", "inode", "lookup ", "error "};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < n) text += kWords[generator() % 20];
  return std::vector<uint8_t>(text.begin(), text.begin() + n);
}

}  // namespace tesk::testing
