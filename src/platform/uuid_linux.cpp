#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/uuid.h"

namespace tesk {

// A random (version 4) UUID from the kernel's random source.
void CreateUuidBytes(uint8_t bytes[kUuidBytes]) {
  size_t filled = 0;
  while (filled < kUuidBytes) {
    ssize_t n = getrandom(bytes + filled, kUuidBytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is always there
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

}  // namespace tesk
