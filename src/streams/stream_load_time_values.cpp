#include "streams/stream_load_time_values.h"

namespace tesk {

const std::string &StreamPathPrefix() {
  static const std::string prefix("/tesk/");
  return prefix;
}

const fs::TolvanInternalDefaults &StreamVocabulary() {
  static const fs::TolvanInternalDefaults copy(
      fs::TolvanInternalDefaults::default_instance());
  return copy;
}

const fs::TolvanConfigDefaults &StreamConfigKeyNames() {
  return fs::TolvanConfigDefaults::default_instance();
}

void InitStreamLoadTimeValues() {
  StreamPathPrefix();
  StreamVocabulary();
}

}  // namespace tesk
