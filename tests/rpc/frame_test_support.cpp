/*
 * Builds test frames byte by byte and drives them into a decoder. The frame builders put a prefix,
 * with lengths taken from the finished parts, before the parts themselves: plain ones carry XOR
 * check bytes, sealed ones come from GcmSeal. A sealed ticket has to be made first, as its bytes
 * go into the secure frame; making it also installs the server key in the process-wide security
 * instance, where it stays for later tests. FeedUntilStop then hands the bytes over in pieces and
 * records each step.
 */
#include "frame_test_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "security/sealed_ticket.h"
#include "security/security.h"

namespace tesk::testing {

fs::Key MakeKey(uint8_t fill, size_t length) {
  fs::Key key;
  std::string bytes(length, char(fill));
  // Bytes count up from the fill and wrap at 256: 0xC0 with 32 bytes gives 0xC0 to 0xDF.
  for (size_t i = 0; i < length; ++i) bytes[i] = char(fill + i);
  key.set_key(bytes);
  return key;
}

std::string GcmSeal(const fs::Key &key, const std::string &plain, uint8_t iv_fill) {
  // An empty part is sent as no bytes at all, without IV or tag, so its length in the prefix is 0.
  if (plain.empty()) return std::string();
  std::string iv(16, char(iv_fill));
  std::string out = iv;
  // A block is 32 bytes longer than its text: 3 bytes give 16 + 3 + 16 = 35.
  out.resize(16 + plain.size() + 16);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The IV length must be set before key and IV are loaded, since GCM otherwise assumes 12 bytes.
  // The tag can be fetched only after the final call. The key must hold 32 bytes, which AES-256
  // reads from the pointer.
  bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr,
                         reinterpret_cast<const unsigned char *>(key.key().data()),
                         reinterpret_cast<const unsigned char *>(iv.data())) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(&out[16]), &len,
                        reinterpret_cast<const unsigned char *>(plain.data()),
                        int(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(&out[16 + len]), &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, &out[16 + plain.size()]) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("GCM seal failed");
  return out;
}

// Reverses GcmSeal, with an empty block opening as empty text. The output counts only when the
// result is true, because decryption writes it before the tag is checked.
bool GcmOpen(const fs::Key &key, const std::string &block, std::string *plain) {
  plain->clear();
  if (block.empty()) return true;
  // IV and tag take 32 bytes, so a shorter block would make the subtraction below wrap around.
  if (block.size() < 32 || key.key().size() != 32) return false;
  plain->resize(block.size() - 32);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  std::string tag = block.substr(block.size() - 16);
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                               reinterpret_cast<const unsigned char *>(key.key().data()),
                               reinterpret_cast<const unsigned char *>(block.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain->data()), &len,
                              reinterpret_cast<const unsigned char *>(block.data() + 16),
                              int(plain->size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain->data()) + len,
                                &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

uint8_t Xor(const std::string &bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= uint8_t(c);
  return x;
}

// Writes 11 bytes with mixed byte order: total and header length go most significant byte first,
// the message length least significant first. Header length 40 becomes 00 28 and message length 20
// becomes 14 00 00. Nothing is checked, so tests can write lengths that contradict each other.
std::string PlainPrefix(uint32_t total, uint32_t header_length, uint32_t message_length,
                        uint8_t header_check, uint8_t message_check) {
  std::string p;
  p += char(total >> 24);
  p += char(total >> 16);
  p += char(total >> 8);
  p += char(total);
  p += char(header_length >> 8);
  p += char(header_length);
  p += char(message_length);
  p += char(message_length >> 8);
  p += char(message_length >> 16);
  p += char(header_check);
  p += char(message_check);
  return p;
}

// Writes 15 bytes: the plain layout with a flag and a 3-byte ticket length, low byte first, after
// the total. A header length of 513 becomes 02 01.
std::string SecurePrefix(uint32_t total, uint8_t flag, uint32_t ticket_length,
                         uint32_t header_length, uint32_t message_length,
                         uint8_t header_check, uint8_t message_check) {
  std::string p;
  p += char(total >> 24);
  p += char(total >> 16);
  p += char(total >> 8);
  p += char(total);
  p += char(flag);
  p += char(ticket_length);
  p += char(ticket_length >> 8);
  p += char(ticket_length >> 16);
  p += char(header_length >> 8);
  p += char(header_length);
  p += char(message_length);
  p += char(message_length >> 8);
  p += char(message_length >> 16);
  p += char(header_check);
  p += char(message_check);
  return p;
}

std::string PlainFrame(const std::string &header, const std::string &message,
                       const std::string &data) {
  // The total leaves out its own 4 bytes, hence 7 of the 11 prefix bytes. Data has no length
  // field; it is what remains of the total.
  uint32_t total = uint32_t(7 + header.size() + message.size() + data.size());
  return PlainPrefix(total, uint32_t(header.size()), uint32_t(message.size()), Xor(header),
                     Xor(message)) +
         header + message + data;
}

std::string SecureFrame(const fs::Key &key, const std::string &ticket,
                        const std::string &header, const std::string &message,
                        const std::string &data, bool plain_body) {
  std::string sealed_header = GcmSeal(key, header, 0x11);
  // Header and message share a key, so they need different IVs; GCM must not repeat one under the
  // same key.
  std::string sent_message = plain_body ? message : GcmSeal(key, message, 0x22);
  // Sealed sizes count here: a 10-byte header becomes 42 and a 1-byte message 33, so without
  // ticket or data the total is 11 + 42 + 33 = 86.
  uint32_t total = uint32_t(11 + ticket.size() + sealed_header.size() + sent_message.size() +
                            data.size());
  return SecurePrefix(total, 1, uint32_t(ticket.size()), uint32_t(sealed_header.size()),
                      uint32_t(sent_message.size()), 0, plain_body ? Xor(message) : 0) +
         ticket + sealed_header + sent_message + data;
}

fs::RpcHeader RequestHeader(uint32_t program, uint32_t procedure, uint64_t seqno,
                            uint32_t callid, uint32_t epoch, uint32_t connid) {
  fs::RpcHeader h;
  h.set_version(1);
  h.set_epoch(epoch);
  // The program fills the upper 16 bits, so 28 and 1 give 0x1C0001; a procedure above 0xFFFF would
  // spill into it.
  h.set_progproc((program << 16) | procedure);
  h.set_seqno(seqno);
  h.set_callid(callid);
  h.set_isrequest(true);
  h.set_connid(connid);
  h.set_flags(0);
  return h;
}

const fs::Key &InstallServerKey() {
  // Static, so the pointer handed to the security layer stays valid for as long as tests run.
  static const fs::Key key = MakeKey(0xC0);
  fs::Security::GetSecurityInstance()->SetKey(fs::ServerKey, &key);
  return key;
}

std::string SealTestTicket(const fs::Ticket &ticket, fs::ServerKeyType keytype) {
  const fs::Key &server_key = InstallServerKey();
  std::string sealed;
  // The callback ignores the key type and encrypts with the installed server key; a different type
  // thus changes what the ticket names, not how it is sealed.
  int err = SealTicket(
      keytype, ticket,
      [&](fs::ServerKeyType, std::string_view plain, std::string *out) {
        *out = GcmSeal(server_key, std::string(plain), 0x33);
        return 0;
      },
      &sealed);
  if (err != 0) throw std::runtime_error("sealing failed");
  return sealed;
}

fs::Ticket UserTicket(const fs::Key &user_key, uint32_t uid) {
  fs::Ticket t;
  t.mutable_usercreds()->set_uid(uid);
  t.mutable_usercreds()->add_gids(100);
  *t.mutable_userkey() = user_key;
  t.set_expirytime(4000000000ULL);
  t.set_creationtime(1000);
  return t;
}

// The offset must not exceed the size of the bytes, or the remaining count wraps around, and a
// chunk of 0 would never advance. Feed runs at least once, even with no bytes left, so there is a
// step to look at.
FeedResult FeedUntilStop(FrameDecoder *decoder, const std::string &bytes, size_t offset,
                         size_t chunk) {
  FeedResult result;
  result.used = offset;
  for (;;) {
    size_t n = std::min({decoder->BytesWanted(), chunk, bytes.size() - result.used});
    size_t used = 0;
    FrameStep step = decoder->Feed(
        reinterpret_cast<const uint8_t *>(bytes.data()) + result.used, n, &used);
    result.used += used;
    result.steps.push_back(step);
    if (step != FrameStep::kNeedMore || result.used == bytes.size()) break;
  }
  // Inside the loop this is a position in the whole string; the caller gets the bytes used past
  // the offset: from 10 to 30 counts as 20.
  result.used -= offset;
  return result;
}

}  // namespace tesk::testing
