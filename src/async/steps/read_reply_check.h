// The checks every read reply of the asynchronous layer passes before its
// bytes reach the caller, the same as the synchronous read's: the bulk data
// is decrypted when the reply carries a data key, laid out block by block
// against the piece that was asked for, each block's checksum is tested and
// compressed blocks are expanded.
#pragma once

#include <cstdint>
#include <vector>

#include "fileserver.pb.h"

namespace tesk {

// A piece whose reply failed a check that a second request may pass.
constexpr int32_t kReadReplyAskAgain = -1;

// What one piece has met so far; cleared for every new piece.
struct ReadReplyTries {
  bool checksumRetried = false;
  int32_t decryptFailures = 0;
};

// Places the `count` bytes asked for at file offset `fileOffset` from the
// reply's `bulk` (of `bulkLength` bytes) into `out`: 0, kReadReplyAskAgain
// for a checksum mismatch met the first time or a failed decryption (up to
// three times), else 5 (a malformed reply, a second mismatch, a block that
// does not expand). `plain` is scratch space for decrypted bytes.
int32_t PlaceReadReply(const fs::ReadFileResponse &reply, const char *bulk, uint64_t bulkLength,
                       uint64_t fileOffset, uint32_t count, ReadReplyTries *tries,
                       std::vector<char> *plain, char *out);

}  // namespace tesk
