/*
 * Scans the output lines in order, trims each one and compares its start with a small table of
 * status prefixes; the first match ends the scan.
 */
#include "wire/command_output_status.h"

#include <string>

namespace tesk {

namespace {

std::string Trimmed(const std::string &line) {
  static const char kBlanks[] = " \t\r\n\f\v";
  const size_t first = line.find_first_not_of(kBlanks);
  // A blank or empty line becomes an empty string, which matches none of the prefixes.
  if (first == std::string::npos) return std::string();
  const size_t last = line.find_last_not_of(kBlanks);
  return line.substr(first, last - first + 1);
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  // compare() clamps the range to the text's length, so a text shorter than the prefix is simply
  // unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int CommandOutputStatus(const fs::clustermetrics::ExecuteCommandResponse &reply) {
  struct Outcome {
    const char *prefix;
    int result;
  };
  static const Outcome kOutcomes[] = {{"\"status\":\"OK\",", 0},
                                      {"\"status\":\"PARTIAL\",", -2},
                                      {"\"status\":\"ERROR\",", -3}};
  for (const std::string &line : reply.outputlines()) {
    const std::string text = Trimmed(line);
    for (const Outcome &outcome : kOutcomes) {
      // Line order wins over table order: an ERROR line ahead of an OK line gives -3. The match is
      // exact, so a blank after the colon prevents it.
      if (StartsWith(text, outcome.prefix)) return outcome.result;
    }
  }
  return -1;
}

}  // namespace tesk
