#include "rpc/frame/frame_onc.h"

#include <algorithm>

#include "rpc/frame/frame.h"

namespace tesk {

namespace {

constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kNfsVersion3 = 3;
constexpr uint32_t kNfsWriteProc = 7;

uint32_t Word(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

FrameError ParseOncRecordMark(const uint8_t mark[kOncRecordMarkSize], uint32_t *length) {
  *length = Word(mark) & 0x7FFFFFFF;
  if (*length > kMaxOncRecordLength) return FrameError::kOncRecordTooLong;
  if (*length < kMinOncRecordLength) return FrameError::kOncRecordTooShort;
  return FrameError::kNone;
}

size_t OncFirstPieceLength(uint32_t record_length) {
  return std::min<size_t>(record_length, kFrameReadPiece);
}

FrameError ParseOncCall(const uint8_t *piece, uint32_t record_length, OncCallHeader *call) {
  call->xid = Word(piece);
  call->message_type = Word(piece + 4);
  call->rpc_version = Word(piece + 8);
  call->program = Word(piece + 12);
  call->program_version = Word(piece + 16);
  call->procedure = Word(piece + 20);
  if (call->message_type != 0 || call->rpc_version != 2) return FrameError::kOncBadCall;
  if (record_length > OncFirstPieceLength(record_length) &&
      !(call->program == kNfsProgram && call->program_version == kNfsVersion3 &&
        call->procedure == kNfsWriteProc)) {
    return FrameError::kOncCallTooLarge;
  }
  return FrameError::kNone;
}

}  // namespace tesk
