// Serialised requests and replies carried through the transport as they
// are, in a PassThroughBody.
#pragma once

#include <cstdint>
#include <string>

#include "passthrough.pb.h"

namespace tesk {

// Fills `body` with `length` bytes: 0, or 22 when the bytes are no message.
int FillPassThrough(const uint8_t *bytes, int32_t length, fs::PassThroughBody *body);
// The bytes a reply carried.
const std::string &PassThroughBytes(const fs::PassThroughBody &body);

// Called with the bytes of a reply (length, bytes, argument) on the RPC
// thread that received it.
using ReplyCopy = void (*)(int32_t length, const uint8_t *bytes, void *arg);

}  // namespace tesk
