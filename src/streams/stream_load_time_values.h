// First values that the stream client's process-wide objects receive when
// the library is loaded: the global path prefix, then a copy of the
// stream-table vocabulary, from which the row-key code reads its texts.
#pragma once

#include <string>

#include "tolvanserver.pb.h"

namespace tesk {

// Gives both objects their first values, in that order; the load-time
// initialisation calls it once. Their exit-time destructors are registered
// in the same order.
void InitStreamLoadTimeValues();

const std::string &StreamPathPrefix();                    // "/tesk/"
const fs::TolvanInternalDefaults &StreamVocabulary();     // the copy
// The key names of the stream configuration (the message's defaults).
const fs::TolvanConfigDefaults &StreamConfigKeyNames();

}  // namespace tesk
