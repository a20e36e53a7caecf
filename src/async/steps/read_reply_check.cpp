/*
 * Turns the bulk bytes of a read reply into the caller's plain data: decrypt, lay out, test
 * checksums, deliver. `out` is handed only to the last step, so a piece that has to be asked for
 * again has not written to it.
 */
#include "async/steps/read_reply_check.h"

#include "fs/data/read_reply.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr int32_t kDecryptTries = 3;

}  // namespace

int32_t PlaceReadReply(const fs::ReadFileResponse &reply, const char *bulk, uint64_t bulkLength,
                       uint64_t fileOffset, uint32_t count, ReadReplyTries *tries,
                       std::vector<char> *plain, char *out) {
  const char *wire = bulk;
  uint64_t wireLength = bulkLength;
  if (reply.has_datakey() && wireLength != 0) {
    plain->resize(wireLength);
    int plainLength = 0;
    // A copy, because Decrypt takes the key by non-const pointer and the reply is const.
    fs::Key key = reply.datakey();
    const int error = fs::Security::GetSecurityInstance()->Decrypt(
        &key, reinterpret_cast<const unsigned char *>(wire), static_cast<int>(wireLength),
        reinterpret_cast<unsigned char *>(plain->data()), static_cast<int>(plain->size()),
        &plainLength);
    if (error != 0 || plainLength < 0) {
      // Failures 1 to 3 ask again and the fourth gives kEio, provided the caller keeps `tries`
      // across requests.
      return ++tries->decryptFailures > kDecryptTries ? kEio : kReadReplyAskAgain;
    }
    wire = plain->data();
    wireLength = static_cast<uint64_t>(plainLength);
  }
  std::vector<ReadBlockLayout> blocks;
  if (LayOutReadBlocks(reply, fileOffset, count, wireLength, &blocks) != 0) {
    TESK_TRACE(Client, Error, "Read: malformed reply for off %llu len %u",
               static_cast<unsigned long long>(fileOffset), count);
    return kEio;
  }
  // Checksums cover the decrypted but still compressed bytes, so they are tested before expansion.
  if (!ReadChecksumsMatch(blocks, wire)) {
    if (tries->checksumRetried) return kEio;
    tries->checksumRetried = true;
    return kReadReplyAskAgain;
  }
  return DeliverReadBlocks(blocks, wire, false, out) ? 0 : kEio;
}

}  // namespace tesk
