/*
 * Merges access expressions through a map keyed by right, which both removes duplicates and fixes
 * the output order. Stored {1: a, 2: b} with given {2: c} yields {1: a, 2: c}.
 */
#include "wire/file_aces.h"

#include <map>
#include <string>

namespace tesk {

void MergeFileAces(const fs::FileACEs &given, const fs::FileACEs *stored,
                   fs::FileACEs *out) {
  // Ordered by right; later entries replace earlier ones.
  std::map<int, std::string> by_right;
  if (stored != nullptr) {
    for (const fs::FileACE &ace : stored->aces()) {
      by_right[ace.accesstype()] = ace.ace();
    }
  }
  for (const fs::FileACE &ace : given.aces()) {
    by_right[ace.accesstype()] = ace.ace();
  }

  // The result is built apart and swapped in last, because `out` may be one of the inputs still
  // being read.
  fs::FileACEs result;
  for (const auto &[right, expression] : by_right) {
    fs::FileACE *ace = result.add_aces();
    ace->set_accesstype(static_cast<fs::FSAccessType>(right));
    ace->set_ace(expression);
  }
  // Presence decides, not value, so a flag given with its default value still replaces the stored
  // one.
  if (given.has_flag2()) {
    result.set_flag2(given.flag2());
  } else if (stored != nullptr && stored->has_flag2()) {
    result.set_flag2(stored->flag2());
  }
  if (given.has_flag3()) {
    result.set_flag3(given.flag3());
  }
  out->Swap(&result);
}

}  // namespace tesk
