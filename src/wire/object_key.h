// The key by which the library reads a tiered object: the object id's
// `objectkey`.
#pragma once

#include <cstddef>

#include "common.pb.h"

namespace tesk {

// Longest key buffer, terminator included.
constexpr size_t kMaxObjectKeyBuffer = 256;

// Copies `objectkey` of `id` with its terminating zero into `buffer` of
// `size` bytes. Returns 0, or ENOENT (with the line "error converting id to
// key" on the standard error stream) when the key has 256 bytes or more or
// does not fit the buffer with its terminator; the buffer is then left as
// an empty string when it has room for one.
int ObjectIdToKey(const fs::ClObjectId &id, char *buffer, size_t size);

}  // namespace tesk
