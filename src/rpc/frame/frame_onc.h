// ONC RPC record marking on the ONC listening port: a 4-byte big-endian
// mark whose low 31 bits give the record length (one record is one call),
// then the call, whose first six big-endian words are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/frame/frame_error.h"

namespace tesk {

constexpr size_t kOncRecordMarkSize = 4;
constexpr uint32_t kMinOncRecordLength = 24;
constexpr uint32_t kMaxOncRecordLength = 131571;
constexpr size_t kOncCallHeaderSize = 24;

struct OncCallHeader {
  uint32_t xid = 0;
  uint32_t message_type = 0;
  uint32_t rpc_version = 0;
  uint32_t program = 0;
  uint32_t program_version = 0;
  uint32_t procedure = 0;
};

// The record length of a mark (the last-fragment bit is ignored), or
// kOncRecordTooLong / kOncRecordTooShort.
FrameError ParseOncRecordMark(const uint8_t mark[kOncRecordMarkSize], uint32_t *length);

// Bytes of the record read before the call goes to its program.
size_t OncFirstPieceLength(uint32_t record_length);

// The six words at the start of `call` (`length` bytes); words the bytes
// do not hold read as 0.
OncCallHeader ReadOncCallHeader(const uint8_t *call, size_t length);

// Reads the call header from the first piece of a record of
// `record_length` bytes: kOncBadCall unless it is a call of RPC version 2;
// kOncCallTooLarge when the record is longer than the first piece and is
// not an NFS version 3 write (whose rest is then bulk data).
FrameError ParseOncCall(const uint8_t *piece, uint32_t record_length, OncCallHeader *call);

}  // namespace tesk
