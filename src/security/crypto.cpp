#include "security/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tesk {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// X = X * Y in GF(2^128) with the GCM bit order.
void GfMultiply(unsigned char x[16], const unsigned char y[16]) {
  unsigned char z[16] = {};
  unsigned char v[16];
  std::memcpy(v, y, 16);
  for (int i = 0; i < 128; ++i) {
    if (x[i / 8] & (0x80 >> (i % 8))) {
      for (int j = 0; j < 16; ++j) z[j] ^= v[j];
    }
    bool low_bit = v[15] & 1;
    for (int j = 15; j > 0; --j) v[j] = static_cast<unsigned char>((v[j] >> 1) | (v[j - 1] << 7));
    v[0] >>= 1;
    if (low_bit) v[0] ^= 0xE1;
  }
  std::memcpy(x, z, 16);
}

}  // namespace

int ComputeSha256(const unsigned char *in, size_t n, unsigned char *out) {
  unsigned int length = 0;
  static const unsigned char kEmpty = 0;
  if (EVP_Digest(in != nullptr ? in : &kEmpty, n, out, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    return EIO;
  }
  return 0;
}

void RandomBytes(unsigned char *buf, size_t n) {
  while (n > 0) {
    int chunk = n > (1u << 30) ? (1 << 30) : int(n);
    if (RAND_bytes(buf, chunk) != 1) {
      std::fputs("The cryptographic random source failed\n", stderr);
      std::abort();
    }
    buf += chunk;
    n -= size_t(chunk);
  }
}

int GcmFirstCounterBlock(const unsigned char key[32], const unsigned char iv[16],
                         unsigned char counter[16]) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  unsigned char h[16] = {};
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), h, &length, h, 16) != 1 || length != 16) {
    return EIO;
  }
  unsigned char x[16];
  std::memcpy(x, iv, 16);
  GfMultiply(x, h);
  unsigned char length_block[16] = {};
  length_block[15] = 128;  // IV length in bits, 64-bit big-endian
  for (int i = 0; i < 16; ++i) x[i] ^= length_block[i];
  GfMultiply(x, h);
  uint32_t low = uint32_t(x[12]) << 24 | uint32_t(x[13]) << 16 | uint32_t(x[14]) << 8 | x[15];
  ++low;
  x[12] = uint8_t(low >> 24);
  x[13] = uint8_t(low >> 16);
  x[14] = uint8_t(low >> 8);
  x[15] = uint8_t(low);
  std::memcpy(counter, x, 16);
  return 0;
}

int Aes256Inc32CtrXor(const unsigned char key[32], const unsigned char counter[16],
                      const unsigned char *in, size_t n, unsigned char *out) {
  unsigned char block[16];
  std::memcpy(block, counter, 16);
  while (n > 0) {
    // OpenSSL's counter carries over all 128 bits; GCM wraps the last 32.
    // Run up to the wrap, then restart with the low word at 0.
    uint32_t low = uint32_t(block[12]) << 24 | uint32_t(block[13]) << 16 |
                   uint32_t(block[14]) << 8 | block[15];
    uint64_t blocks_to_wrap = (uint64_t(1) << 32) - low;
    size_t run = n;
    if (blocks_to_wrap * 16 < run) run = size_t(blocks_to_wrap * 16);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key, block) != 1) {
      return EIO;
    }
    size_t done = 0;
    while (done < run) {
      int piece = run - done > (1u << 30) ? (1 << 30) : int(run - done);
      int written = 0;
      if (EVP_EncryptUpdate(ctx.get(), out + done, &written, in + done, piece) != 1 ||
          written != piece) {
        return EIO;
      }
      done += size_t(piece);
    }
    in += run;
    out += run;
    n -= run;
    std::memset(block + 12, 0, 4);
  }
  return 0;
}

}  // namespace tesk
