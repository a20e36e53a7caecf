// The simulated table server's regular expressions (row and value filters
// with a regular-expression comparator), matched without back-tracking: a
// pattern becomes a small automaton whose states are followed all at once
// along the text, so a match costs at most the text's length times the
// pattern's size. ECMAScript syntax on bytes: literals and escapes, ".",
// classes, "^", "$", "\b", groups, "|" and the quantifiers "*", "+", "?",
// "{n}", "{n,}", "{n,m}" (lazy forms match the same texts). Back-references
// and look-arounds, which no automaton can follow, are refused, as are
// patterns whose automaton would be larger than kMaxStates.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {
namespace testcluster {

class SimRegex {
 public:
  static constexpr size_t kMaxStates = 4096;

  // False for a pattern that does not read or is refused (above).
  static bool Compile(std::string_view pattern, SimRegex *out);
  // Whether some part of `text` matches; `*steps` (may be null) the states
  // visited, never more than (text length + 1) times the state count.
  bool Search(std::string_view text, uint64_t *steps = nullptr) const;
  size_t states() const { return program_.size(); }

  enum class Op : uint8_t { kSet, kSplit, kJump, kBegin, kEnd, kWordEdge, kNotWordEdge, kMatch };
  struct State {
    Op op = Op::kMatch;
    uint32_t next = 0;   // kSplit, kJump: the (first) next state
    uint32_t other = 0;  // kSplit: the second
    std::bitset<256> set;
  };

 private:
  std::vector<State> program_;
};

}  // namespace testcluster
}  // namespace tesk
