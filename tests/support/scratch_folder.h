// Every test program runs with its own scratch folder as TMPDIR: what the
// tests, the library and the simulated cluster make under TMPDIR goes with
// it when the program ends, whichever way the test left it.
#pragma once

#include <string>

namespace tesk::testing {

// "<TMPDIR>/<prefix>XXXXXX", a pattern for mkdtemp or mkstemp inside the
// scratch folder.
std::string ScratchPattern(const std::string &prefix);

}  // namespace tesk::testing
