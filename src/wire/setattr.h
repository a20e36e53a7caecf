// The set-attribute records the library sends for its fixed operations.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

// Mode of a new volume link (0666).
constexpr uint32_t kVolumeLinkMode = 0666;

// A truncate: the new size, with modification and change time set to now.
void FillTruncateSetattr(uint64_t size, fs::SetattrMsg *setattr);

// The access-time update: only `atimenow`.
void FillAccessTimeNowSetattr(fs::SetattrMsg *setattr);

// Creating a volume link: mode 0666, the client's uid and gid, and a link
// of type writable or mirror with `flag4` given by the caller.
void FillVolumeLinkSetattr(bool writable, bool flag4, uint32_t uid, uint32_t gid,
                           fs::SetattrMsg *setattr);

}  // namespace tesk
