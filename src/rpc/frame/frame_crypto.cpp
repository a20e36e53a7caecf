/*
 * Wraps the security layer's cipher and ticket calls for frame parts. That layer counts in int, so
 * an input length that would not fit is refused before the cast.
 */
#include "rpc/frame/frame_crypto.h"

#include <cerrno>
#include <climits>

#include "security/security.h"

namespace tesk {

size_t EncryptedFramePartSize(size_t n) { return n == 0 ? 0 : n + kFrameCipherOverhead; }

int EncryptFramePart(const fs::Key &key, const uint8_t *in, size_t n, std::string *out) {
  if (n > size_t(INT_MAX) - kFrameCipherOverhead) return E2BIG;
  size_t start = out->size();
  size_t room = EncryptedFramePartSize(n);
  // The block is written in place behind what the string already holds. The string is then cut to
  // the bytes really written, or back to its old length on failure.
  out->resize(start + room);
  int written = 0;
  int err = fs::Security::GetSecurityInstance()->Encrypt(
      &key, in, int(n), reinterpret_cast<unsigned char *>(&(*out)[start]), int(room),
      &written);
  out->resize(err == 0 ? start + size_t(written) : start);
  return err;
}

int DecryptFramePart(const fs::Key &key, const uint8_t *in, size_t n, uint8_t *out,
                     size_t capacity, size_t *out_len) {
  *out_len = 0;
  if (n == 0) return 0;
  // The order matters: n - 32 would wrap for a shorter block, so that test comes first. A block of
  // 40 bytes needs room for 8.
  if (n < kFrameCipherOverhead || n > size_t(INT_MAX) ||
      capacity < n - kFrameCipherOverhead) {
    return EINVAL;
  }
  int plain = 0;
  int err = fs::Security::GetSecurityInstance()->Decrypt(&key, in, int(n), out,
                                                         int(capacity), &plain);
  if (err == 0) *out_len = size_t(plain);
  return err;
}

int OpenFrameTicket(const uint8_t *sealed, size_t n, const IpAddr *peer,
                    fs::Ticket *ticket) {
  if (n > size_t(INT_MAX)) return EINVAL;
  return fs::Security::GetSecurityInstance()->DecryptTicket(sealed, int(n), ticket, peer);
}

int FrameTicketKeyType(const uint8_t *sealed, size_t n, fs::ServerKeyType *type) {
  if (n > size_t(INT_MAX)) return EINVAL;
  return fs::Security::GetSecurityInstance()->GetTicketKeyType(sealed, int(n), type);
}

}  // namespace tesk
