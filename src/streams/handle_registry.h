// The handles of the stream C API that are alive. A front end registers an
// object when it hands it out and checks a handle by looking its address
// up with the kind expected, so a handle that was destroyed is refused
// without its memory being read. An object leaves the registry when it is
// destroyed (TolvanMagic's destructor) or when it is retired first (a
// producer whose close has begun).
#pragma once

#include <cstdint>

namespace tesk {

class TolvanMagic;

namespace stream_handles {

// Enters `handle` under its magic word (a second call changes nothing).
void Register(TolvanMagic *handle);
// Takes `handle` out; it may still be used by the library, but no longer
// through the C API.
void Retire(TolvanMagic *handle);
// True when `handle` is registered and its kind is `magic`.
bool IsValid(const void *handle, uint32_t magic);

}  // namespace stream_handles
}  // namespace tesk
