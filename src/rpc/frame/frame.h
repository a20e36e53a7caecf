// rpc/frame: the bytes of one call on the wire: the frame layout, the
// encoder and the incremental decoder, AES-256-GCM of frame parts, session
// keys and the replay checks of secure frames, ONC record marking, and why
// a frame is refused, with the log lines of each refusal.
// Uses rpc/address and rpc/runtime only.
//
// The RPC wire frame: the prefix with lengths and check bytes, the
// optional sealed ticket, the RpcHeader, the message and the bulk data.
//
// Plain layout (11-byte prefix):
//   0  4  total length, big-endian: bytes after this field (7 + h + m + d)
//   4  2  header length h, big-endian, 10..512
//   6  3  message length m, little-endian
//   9  1  header check byte (XOR of the header bytes)
//   10 1  message check byte (XOR of the message bytes)
// Secure layout (15-byte prefix):
//   0  4  total length, big-endian (11 + t + h + m + d)
//   4  1  flag byte: bit 0 = secure call (header and message encrypted)
//   5  3  ticket length t, little-endian
//   8  2  header length h, big-endian, 10..512 (as sent)
//   10 3  message length m, little-endian (as sent)
//   13 1  header check byte: 0 when the header is encrypted
//   14 1  message check byte: 0 when the message is encrypted
// then ticket, header, message and the bulk data, which is never encrypted.
// A total length of 0 is the empty frame: the prefix alone, all zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/frame/frame_error.h"

namespace tesk {

enum class FrameLayout { kPlain, kSecure };

constexpr size_t kPlainPrefixSize = 11;
constexpr size_t kSecurePrefixSize = 15;
constexpr uint32_t kMinFrameHeaderLength = 10;
constexpr uint32_t kMaxFrameHeaderLength = 512;
// Largest value of a 24-bit length field; a serialised message must stay
// below it.
constexpr uint32_t kMaxFrameLength24 = 0xFFFFFF;
// Sealed tickets are sent with a 24-bit length, but the servers read only
// its low 16 bits, so a longer ticket could never be received.
constexpr uint32_t kMaxSentTicketLength = 0xFFFF;
constexpr uint32_t kMinFrameTotalLength = 12;
constexpr uint32_t kMaxFrameTotalLength = 0x8200FFFBu + 12;
// Frames whose rest after the prefix fits are read in one piece; larger
// ones are read in parts and their bulk data on demand.
constexpr size_t kFrameReadPiece = 1536;

constexpr uint8_t kSecureCallFlag = 0x01;
// Header `flags` bit: the message of a secure call travels unencrypted.
constexpr uint32_t kPlainBodyHeaderFlag = 0x40;

// The secure server's challenge-response: program 4001, procedure 1.
constexpr uint32_t kSecureServerProgram = 4001;
constexpr uint32_t kChallengeResponseProc = 1;

size_t PrefixSize(FrameLayout layout);
// Bytes of the prefix after the total-length field: 7 or 11.
uint32_t FixedLengthAfterTotal(FrameLayout layout);

// XOR of all bytes; the check byte of a header or message sent in plain.
uint8_t ComputeXorByte(const void *bytes, size_t length);

// The prefix fields of one frame.
struct FramePrefix {
  uint32_t total_length = 0;
  bool secure_call = false;  // secure layout only
  uint32_t ticket_length = 0;
  uint32_t header_length = 0;
  uint32_t message_length = 0;
  uint8_t header_check = 0;
  uint8_t message_check = 0;

  bool IsEmptyFrame() const { return total_length == 0; }
  // Bytes after the prefix: ticket, header, message and data.
  uint32_t RestLength(FrameLayout layout) const;
  // Bulk data bytes after the message (valid once checked).
  uint32_t DataLength(FrameLayout layout) const;
};

// Writes the prefix into `out` (PrefixSize(layout) bytes). The caller has
// checked the lengths (the encoder does).
void WriteFramePrefix(FrameLayout layout, const FramePrefix &prefix, uint8_t *out);

// Reads and checks a prefix: the total length (0 is the empty frame, else
// 12 up to kMaxFrameTotalLength), the header length (10..512) and that
// ticket, header and message fit in the total. Of the ticket length only
// the low 16 bits are read, as every receiver does.
FrameError ParseFramePrefix(FrameLayout layout, const uint8_t *bytes,
                            FramePrefix *prefix);

}  // namespace tesk
