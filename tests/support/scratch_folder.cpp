/*
 * Builds mkdtemp patterns under TMPDIR, treating an empty value like an unset one.
 */
#include "support/scratch_folder.h"

#include <cstdlib>

namespace tesk::testing {

std::string ScratchPattern(const std::string &prefix) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + prefix + "XXXXXX";
}

}  // namespace tesk::testing
