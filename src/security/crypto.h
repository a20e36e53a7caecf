// Primitives under the Security members: SHA-256, random bytes and the
// AES-256 counter-mode key stream that GCM uses, all over OpenSSL's EVP.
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

// XORs `n` bytes with the AES-256 key stream that starts at `counter`,
// whose last 32 bits advance modulo 2^32 per block (the GCM counter).
// 0 or 5.
int Aes256Inc32CtrXor(const unsigned char key[32], const unsigned char counter[16],
                      const unsigned char *in, size_t n, unsigned char *out);

// The first GCM counter block for a 16-byte IV: inc32(GHASH_H(IV || len)).
int GcmFirstCounterBlock(const unsigned char key[32], const unsigned char iv[16],
                         unsigned char counter[16]);

}  // namespace tesk
