// Row payloads of wire-secure tables: encrypted once per call into pooled
// 8 KiB buffers on the first try that has a server, and reply data decrypted after the
// last try. A payload that cannot be encrypted is never sent in the clear,
// and reply data that does not decrypt to its announced length is never
// handed on.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "fs/cache/plain_fid.h"

#include "security.pb.h"

namespace tesk {

class RpcBinding;

class EncryptedPayload {
 public:
  EncryptedPayload() = default;
  ~EncryptedPayload();
  EncryptedPayload(const EncryptedPayload &) = delete;
  EncryptedPayload &operator=(const EncryptedPayload &) = delete;

  // Encrypts `rows` with the session key `binding` holds, or with a new
  // random key when it holds none: 0, or 22 for a payload beyond the size
  // limit or an unusable key, or the error of the encryption. `opName`
  // names the caller in the log lines.
  int Encrypt(const std::vector<iovec> &rows, const RpcBinding &binding, const char *opName);

  bool done() const { return done_; }
  const fs::Key &key() const { return key_; }
  uint32_t encryptedLength() const { return encryptedLength_; }
  const std::vector<iovec> &buffers() const { return buffers_; }

 private:
  bool done_ = false;
  fs::Key key_;
  uint32_t encryptedLength_ = 0;
  std::vector<iovec> buffers_;
};

// Decrypts `received` (`receivedLength` bytes) into `out`, which holds
// `plainLength` bytes: 0, or 22 when the key is unusable, decryption fails
// or the plain data is not exactly `plainLength` bytes.
// The call whose reply is decrypted, for the wording of its lines; a scan's
// lines also name its tablet.
struct DecryptingCall {
  enum Kind { kGet, kMultiTabletGet, kScan } kind;
  PlainFid tablet;
};
int DecryptReplyData(const fs::Key &key, const void *received, uint64_t receivedLength, void *out,
                     uint64_t plainLength, const DecryptingCall &call);

// Largest plain payload these calls move (the cipher's size limit).
constexpr uint64_t kMaxPayloadBytes = (1ull << 31) - 64;

}  // namespace tesk
