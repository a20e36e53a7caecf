// Primitives under the Security members: SHA-256 and random bytes, over
// OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

// SHA-256 of `n` bytes into 32 bytes of `out`: 0, or 5 (EIO) when the
// digest fails.
int ComputeSha256(const unsigned char *in, size_t n, unsigned char *out);

// Cryptographically random bytes. A failing random source ends the process:
// no key or IV is ever made from predictable bytes.
void RandomBytes(unsigned char *buf, size_t n);

}  // namespace tesk
