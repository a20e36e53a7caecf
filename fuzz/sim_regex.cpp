// Regular expressions of filters as the simulated table server reads and
// matches them: a pattern (a piece of the input) and a text (the rest).
// Any pattern is compiled or refused; a match visits at most (text length
// + 1) times the automaton's states.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "testcluster/programs/sim_regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput input(data, size);
  const std::string pattern = input.Piece();
  const std::string text = input.Rest();
  tesk::testcluster::SimRegex regex;
  if (!tesk::testcluster::SimRegex::Compile(pattern, &regex)) return 0;
  if (regex.states() > tesk::testcluster::SimRegex::kMaxStates) __builtin_trap();
  uint64_t steps = 0;
  regex.Search(text, &steps);
  if (steps > (text.size() + 1) * regex.states()) __builtin_trap();
  return 0;
}
