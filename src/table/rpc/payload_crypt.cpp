/*
 * Encrypts the rows of an outgoing call and decrypts the data of a reply, both through the
 * Security library. EncryptedPayload::Encrypt chooses a key, fills its own buffers and keeps key,
 * buffers and length together for the caller to attach to the request; the destructor frees the
 * buffers, so the object must outlive the send. DecryptReplyData works on memory supplied by its
 * caller and reports each kind of failure as kBadPayload. Both directions check the key with
 * KeyUsable and bound the size before it is narrowed to int.
 */
#include "table/rpc/payload_crypt.h"

#include "fs/data/io_buffers.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/frame/session_key_lock.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr int kBadPayload = kInvalid;

bool KeyUsable(const fs::Key &key) {
  if (!key.has_key()) {
    TESK_TRACE(Client, Error, "Key has no data");
    return false;
  }
  if (key.key().empty()) {
    TESK_TRACE(Client, Error, "Key size of 0 is not valid");
    return false;
  }
  // A key of another length is refused too, without a trace line.
  return static_cast<int>(key.key().size()) == fs::Security::KeySizeInBytes;
}

}  // namespace

EncryptedPayload::~EncryptedPayload() {
  // Also covers an Encrypt that failed after allocating, since buffers_ is filled before the
  // encryption is tried.
  if (!buffers_.empty()) FreeIoBuffers(buffers_.data(), static_cast<int>(buffers_.size()));
}

int EncryptedPayload::Encrypt(const std::vector<iovec> &rows, const RpcBinding &binding,
                              const char *opName) {
  uint64_t plain = 0;
  for (const iovec &v : rows) plain += v.iov_len;
  // Must precede the cast to int below, which could overflow on a larger total.
  if (plain > kMaxPayloadBytes) return kBadPayload;
  const int encrypted = fs::Security::GetEncryptedSize(static_cast<int>(plain));
  fs::Security *security = fs::Security::GetSecurityInstance();
  bool sessionKey = false;
  {
    // The session key is copied while the lock is held, and the rest of the method works on the
    // copy, so a later change in the binding does not affect this payload.
    std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
    if (const fs::Key *current = binding.CurrentSessionKey()) {
      key_ = *current;
      sessionKey = true;
    }
  }
  // Without a session key a random one is made for this payload; the receiver learns it from the
  // request, where the caller puts key().
  if (!sessionKey) security->GenerateRandomKey(&key_);
  if (!KeyUsable(key_)) return kBadPayload;
  // Rounds up to whole buffers of 8192 bytes: 8192 gives 1, 8193 gives 2 and 0 gives none.
  const int count = (encrypted + 8191) / 8192;
  buffers_.assign(static_cast<size_t>(count), iovec{nullptr, 0});
  if (count > 0) AllocIoBuffers(buffers_.data(), count);
  int outLength = 0;
  // A copy of the descriptors, not of the data, because `rows` is const and the array is passed on
  // as non-const.
  std::vector<iovec> in(rows);
  const int rc = security->Encrypt(&key_, in.data(), static_cast<int>(in.size()), buffers_.data(),
                                   count, &outLength);
  if (rc != 0) {
    TESK_TRACE(Client, Error, "Encryption failed with return code %d", rc);
    return rc;
  }
  TESK_TRACE(Client, Debug,
             "%s: Sending encrypted data of length %lld in %lld iovecs, with encrypted length "
             "%lld, using %lld iovecs, using a key of length %lld",
             opName, (long long)plain, (long long)rows.size(), (long long)outLength,
             (long long)count, (long long)key_.key().size());
  // Spreads the real length over the buffers: 20000 bytes become 8192, 8192 and 3616. Buffers past
  // the end get length 0.
  int rest = outLength;
  for (iovec &v : buffers_) {
    v.iov_len = static_cast<size_t>(rest < 8192 ? rest : 8192);
    rest -= static_cast<int>(v.iov_len);
  }
  encryptedLength_ = static_cast<uint32_t>(outLength);
  // Set last, so a failed attempt is not taken for a finished payload.
  done_ = true;
  return 0;
}

namespace {

void LogFailed(const DecryptingCall &call, int rc, uint64_t receivedLength, uint64_t plainLength,
               int returned) {
  const auto c = (unsigned long long)call.tablet.cid, i = (unsigned long long)call.tablet.cinum,
             u = (unsigned long long)call.tablet.uniq;
  // The scan line alone names the tablet; the values are otherwise the same for the three kinds.
  switch (call.kind) {
    case DecryptingCall::kGet:
      TESK_TRACE(
          Client, Error,
          "DBGetRPC: Decryption failed with error %lld; iovec length %lld, buffer length %lld, returned length %d",
          (long long)rc, (long long)receivedLength, (long long)plainLength, returned);
      return;
    case DecryptingCall::kMultiTabletGet:
      TESK_TRACE(
          Client, Error,
          "DBMultiTabletGetRPC: Decryption failed with error %lld; iovec length %lld, buffer length %lld, returned length %d",
          (long long)rc, (long long)receivedLength, (long long)plainLength, returned);
      return;
    case DecryptingCall::kScan:
      TESK_TRACE(
          Client, Error,
          "DBScanRPC: Decryption failed with error %lld; iovec length %lld, buffer length %lld, returned length %d for fid %llu.%llu.%llu",
          (long long)rc, (long long)receivedLength, (long long)plainLength, returned, c, i, u);
      return;
  }
}

void LogUnexpectedLength(const DecryptingCall &call, uint64_t expected, long long received) {
  const auto c = (unsigned long long)call.tablet.cid, i = (unsigned long long)call.tablet.cinum,
             u = (unsigned long long)call.tablet.uniq;
  switch (call.kind) {
    case DecryptingCall::kGet:
      TESK_TRACE(Client, Error,
                 "DBGetRPC: Decryption returned unexpected length; expected %d, received %d",
                 (int)expected, (int)received);
      return;
    case DecryptingCall::kMultiTabletGet:
      TESK_TRACE(
          Client, Error,
          "DBMultiTabletGetRPC: Decryption returned unexpected length; expected %d, received %d",
          (int)expected, (int)received);
      return;
    case DecryptingCall::kScan:
      TESK_TRACE(
          Client, Error,
          "DBScanRPC: Decryption returned unexpected length; expected %d, received %d for fid %llu.%llu.%llu",
          (int)expected, (int)received, c, i, u);
      return;
  }
}

}  // namespace

// `out` must have room for plainLength bytes, and its content counts only when 0 is returned.
int DecryptReplyData(const fs::Key &key, const void *received, uint64_t receivedLength, void *out,
                     uint64_t plainLength, const DecryptingCall &call) {
  if (!KeyUsable(key)) return kBadPayload;
  // The order matters: both limits are tested before plainLength is cast to int for
  // GetEncryptedSize. The received length must then match exactly, not just be large enough.
  if (receivedLength > kMaxPayloadBytes + 32 || plainLength > kMaxPayloadBytes ||
      receivedLength != static_cast<uint64_t>(
                            fs::Security::GetEncryptedSize(static_cast<int>(plainLength)))) {
    LogUnexpectedLength(call, plainLength, static_cast<long long>(receivedLength));
    return kBadPayload;
  }
  // An empty result still had to pass the key and length checks; nothing is decrypted and `out` is
  // left alone.
  if (plainLength == 0) return 0;
  int returned = 0;
  const int rc = fs::Security::GetSecurityInstance()->Decrypt(
      &key, static_cast<const unsigned char *>(received), static_cast<int>(receivedLength),
      static_cast<unsigned char *>(out), static_cast<int>(plainLength), &returned);
  if (rc != 0) {
    LogFailed(call, rc, receivedLength, plainLength, returned);
    return kBadPayload;
  }
  // Decrypt can succeed and still yield another length than the reply announced; that counts as a
  // failure although `out` may already be written.
  if (static_cast<uint64_t>(returned) != plainLength) {
    LogUnexpectedLength(call, plainLength, returned);
    return kBadPayload;
  }
  return 0;
}

}  // namespace tesk
