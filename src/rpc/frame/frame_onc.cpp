/*
 * Checks an ONC record in the order its bytes arrive: the mark gives the length, the length gives
 * the size of the first piece, and the call header in that piece decides whether the record is
 * accepted.
 */
#include "rpc/frame/frame_onc.h"

#include <algorithm>
#include <cstring>

#include "rpc/frame/frame.h"

namespace tesk {

namespace {

constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kNfsVersion3 = 3;
constexpr uint32_t kNfsWriteProc = 7;

// The casts come before the shifts because a byte is otherwise promoted to int, where 0x80 << 24
// does not fit.
uint32_t Word(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// The mark 80 00 00 64, for example, gives 100. `*length` is written on a refusal too, so that the
// log can show it.
FrameError ParseOncRecordMark(const uint8_t mark[kOncRecordMarkSize], uint32_t *length) {
  *length = Word(mark) & 0x7FFFFFFF;
  if (*length > kMaxOncRecordLength) return FrameError::kOncRecordTooLong;
  if (*length < kMinOncRecordLength) return FrameError::kOncRecordTooShort;
  return FrameError::kNone;
}

size_t OncFirstPieceLength(uint32_t record_length) {
  return std::min<size_t>(record_length, kFrameReadPiece);
}

OncCallHeader ReadOncCallHeader(const uint8_t *call, size_t length) {
  uint8_t words[kOncCallHeaderSize] = {};
  if (call != nullptr) std::memcpy(words, call, std::min(length, sizeof words));
  OncCallHeader header;
  header.xid = Word(words);
  header.message_type = Word(words + 4);
  header.rpc_version = Word(words + 8);
  header.program = Word(words + 12);
  header.program_version = Word(words + 16);
  header.procedure = Word(words + 20);
  return header;
}

FrameError ParseOncCall(const uint8_t *piece, uint32_t record_length, OncCallHeader *call) {
  *call = ReadOncCallHeader(piece, OncFirstPieceLength(record_length));
  if (call->message_type != 0 || call->rpc_version != 2) return FrameError::kOncBadCall;
  // A record that fits in the first piece passes for any program; only a longer one has to be an
  // NFS version 3 write.
  if (record_length > OncFirstPieceLength(record_length) &&
      !(call->program == kNfsProgram && call->program_version == kNfsVersion3 &&
        call->procedure == kNfsWriteProc)) {
    return FrameError::kOncCallTooLarge;
  }
  return FrameError::kNone;
}

}  // namespace tesk
