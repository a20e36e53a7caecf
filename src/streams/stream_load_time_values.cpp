#include "streams/stream_load_time_values.h"

namespace tesk {

// These live until the process has ended (never destroyed): the library's
// threads may still read them while the process exits.
const std::string &StreamPathPrefix() {
  static const auto *prefix = new std::string("/tesk/");
  return *prefix;
}

const fs::TolvanInternalDefaults &StreamVocabulary() {
  static const auto *copy =
      new fs::TolvanInternalDefaults(fs::TolvanInternalDefaults::default_instance());
  return *copy;
}

const fs::TolvanConfigDefaults &StreamConfigKeyNames() {
  return fs::TolvanConfigDefaults::default_instance();
}

void InitStreamLoadTimeValues() {
  StreamPathPrefix();
  StreamVocabulary();
}

}  // namespace tesk
