/*
 * Turns number lists into comma-separated text and back, so that a list fits one column.
 */
#include "testcluster/sim_store_table.h"

#include <cstdlib>

namespace tesk {
namespace testcluster {

std::string JoinNumbers(const std::vector<uint64_t> &numbers) {
  std::string text;
  // An empty list gives empty text.
  for (uint64_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

std::vector<uint64_t> SplitNumbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    // The piece is copied because strtoull needs a terminated string, which a view need not be.
    numbers.push_back(
        std::strtoull(std::string(text.substr(start, comma - start)).c_str(), nullptr, 10));
    start = comma + 1;
  }
  return numbers;
}

}  // namespace testcluster
}  // namespace tesk
