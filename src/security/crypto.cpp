#include "security/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tesk {
namespace {

// The library's RPC and worker threads run until the process ends and may
// still be encrypting or drawing random numbers while exit handlers run:
// OpenSSL must not tear its state down at exit under them.
struct KeepCryptoStateAtExit {
  KeepCryptoStateAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
};
const KeepCryptoStateAtExit g_keep_crypto_state_at_exit;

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

}  // namespace tesk
