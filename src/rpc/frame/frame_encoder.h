// Building the bytes of one frame, plain or secure, from its header,
// message and the length of the bulk data the caller sends after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "platform/error_numbers.h"
#include "rpc/frame/frame.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk {

// Results of EncodeFrame besides 0 (and the negated error of encryption).
constexpr int kFrameHeaderNotSerializable = -kNoSuchProcess;  // or its length is not 10..512
constexpr int kFrameMessageTooBig = -kTooBig;            // or the total overflows
constexpr int kFrameTicketTooLong = -kInvalid;

struct OutgoingFrame {
  FrameLayout layout = FrameLayout::kPlain;
  // Secure layout only: header (and message) are encrypted with `key`.
  bool secure_call = false;
  const fs::Key *key = nullptr;
  // Secure layout only: the sealed ticket of the first frame on a
  // connection, empty otherwise.
  std::string_view ticket;
  // Serialised message, or a data buffer sent in the message position.
  std::string_view message;
  // The caller lets the message of a secure call travel unencrypted.
  bool plain_body = false;
  // The message carries keys or credentials: it is encrypted on a secure
  // call whatever `plain_body` says.
  bool carries_secrets = false;
  // `message` is already the encrypted block of a secure call's message
  // (encrypted elsewhere with `key`): it goes in as it is.
  bool message_sealed = false;
  // Bulk data the caller sends after the frame, never encrypted.
  uint64_t data_length = 0;
};

// Messages that carry keys, tickets or credentials of the security schema.
bool MessageCarriesSecrets(const google::protobuf::MessageLite &message);

// What EncodeFrame made of a frame, for the sender's trace lines.
struct FrameReport {
  FramePrefix prefix;
  // Which part's encryption failed: 0 none, 1 the header, 2 the message.
  int failed_part = 0;
};

// Writes prefix, ticket, header and message into `*out` (replacing its
// contents). On a secure call the header's kPlainBodyHeaderFlag is set
// when the message goes in plain and cleared otherwise, before the header
// is encrypted. Returns 0 or a negative result above.
int EncodeFrame(const OutgoingFrame &frame, fs::RpcHeader *header, std::string *out,
                FrameReport *report = nullptr);

// The error of a send whose frame could not be built, from a non-zero
// result of EncodeFrame: 3 for a header that cannot be serialised, 7 for a
// frame too big, 22 for a ticket too long, the encryption's own error for
// a header or message that cannot be encrypted.
inline int FrameSendError(int encode_result) { return -encode_result; }

// Serialises `message` into the frame; MessageCarriesSecrets() joins the
// frame's own `carries_secrets`.
int EncodeMessageFrame(OutgoingFrame frame, fs::RpcHeader *header,
                       const google::protobuf::MessageLite &message, std::string *out);

}  // namespace tesk
