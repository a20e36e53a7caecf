/*
 * Checks that split keys strictly ascend by comparing each key with its direct predecessor,
 * stopping at the first that does not.
 */
#include "table/admin/split_keys.h"

#include <cstring>

namespace tesk {
namespace {

// Unsigned byte order, as memcmp gives it.
bool Less(const std::string &a, const std::string &b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  // "ab" is less than "abc", but not less than "ab", so a repeated key fails the check.
  return order < 0 || (order == 0 && a.size() < b.size());
}

}  // namespace

bool SplitKeysAscending(const std::vector<std::string> &keys,
                        size_t *bad_index) {
  // With no key or a single one the loop does not run, and bad_index stays unwritten.
  for (size_t i = 1; i < keys.size(); ++i) {
    if (!Less(keys[i - 1], keys[i])) {
      *bad_index = i;
      return false;
    }
  }
  return true;
}

}  // namespace tesk
