// Order check of the split keys of a pre-split table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tesk {

// True when every key sorts strictly after the one before it (byte-wise over
// the shorter length, the shorter key first when that part is equal).
// Otherwise false, with the index of the first key that does not.
bool SplitKeysAscending(const std::vector<std::string> &keys,
                        size_t *bad_index);

}  // namespace tesk
