// Counting the lines of a captured trace that hold given texts.
#pragma once

#include <cstddef>
#include <string>

namespace tesk {

// Lines of `text` that hold `what`, and `also` when given.
inline size_t LinesWith(const std::string &text, const std::string &what,
                        const std::string &also = "") {
  size_t n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(what) != std::string::npos && line.find(also) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace tesk
