/*
 * Builds a frame in one string by leaving room for the prefix, appending ticket, header and
 * message, and writing the prefix last, once its lengths and check bytes are known. Size checks
 * come before the output is touched, so a refused frame leaves the caller's string as it was,
 * while a failed encryption empties it. Bulk data is only counted in the total length; the caller
 * sends it afterwards.
 */
#include "rpc/frame/frame_encoder.h"

#include <cerrno>

#include "rpc/frame/frame_crypto.h"

namespace tesk {

namespace {

// Full protobuf type names, compared exactly. A type missing here can travel unencrypted on a
// secure call when the caller sets plain_body and not carries_secrets.
const char *const kSecretTypes[] = {
    "tesk.fs.Key",
    "tesk.fs.Ticket",
    "tesk.fs.TicketAndKey",
    "tesk.fs.CredentialsMsg",
    "tesk.fs.TierCredentials",
    "tesk.fs.ImpersonationMsg",
    "tesk.fs.AuthenticationReq",
    "tesk.fs.AuthenticationResp",
    "tesk.fs.RefreshTicketReq",
    "tesk.fs.GetJwtTicketRequest",
    "tesk.fs.GetJwtTicketResponse",
};

const uint8_t *Bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

}  // namespace

bool MessageCarriesSecrets(const google::protobuf::MessageLite &message) {
  std::string name = message.GetTypeName();
  for (const char *secret : kSecretTypes) {
    if (name == secret) return true;
  }
  return false;
}

int EncodeFrame(const OutgoingFrame &frame, fs::RpcHeader *header, std::string *out,
                FrameReport *report) {
  const bool secure_layout = frame.layout == FrameLayout::kSecure;
  const bool secure_call = secure_layout && frame.secure_call;
  // A sealed message counts as encrypted even with plain_body set, so the header flag matches what
  // is sent; encrypt_here then keeps it from being encrypted twice.
  const bool encrypt_message =
      secure_call && (frame.message_sealed || !(frame.plain_body && !frame.carries_secrets));
  const bool encrypt_here = encrypt_message && !frame.message_sealed;
  // This must precede sizing and serialising, since the flag is part of the header bytes. The
  // caller's header keeps the change even if a later check fails.
  if (secure_call) {
    uint32_t flags = header->flags() & ~kPlainBodyHeaderFlag;
    header->set_flags(encrypt_message ? flags : flags | kPlainBodyHeaderFlag);
  }
  const std::string_view ticket = frame.ticket;
  if (!secure_layout && !ticket.empty()) return -EINVAL;
  if (ticket.size() > kMaxSentTicketLength) return kFrameTicketTooLong;
  if (frame.message.size() >= kMaxFrameLength24) return kFrameMessageTooBig;
  if (secure_call && frame.key == nullptr) return -EINVAL;

  // A header longer than the frame allows is refused, so it fits on the
  // stack.
  if (!header->IsInitialized()) return kFrameHeaderNotSerializable;
  // ByteSizeLong() also caches the sizes that SerializeWithCachedSizesToArray() relies on, so the
  // header must not change between the two calls.
  const size_t plain_size = header->ByteSizeLong();
  if (plain_size > kMaxFrameHeaderLength) return kFrameHeaderNotSerializable;
  uint8_t plain_bytes[kMaxFrameHeaderLength];
  header->SerializeWithCachedSizesToArray(plain_bytes);
  const std::string_view plain_header(reinterpret_cast<const char *>(plain_bytes), plain_size);
  // The prefix takes its lengths from this calculation, not from the bytes appended later, so
  // EncryptedFramePartSize() and EncryptFramePart() must agree.
  const size_t header_length =
      secure_call ? EncryptedFramePartSize(plain_header.size()) : plain_header.size();
  if (header_length < kMinFrameHeaderLength || header_length > kMaxFrameHeaderLength) {
    return kFrameHeaderNotSerializable;
  }
  const size_t message_length = encrypt_here ? EncryptedFramePartSize(frame.message.size())
                                             : frame.message.size();
  if (message_length > kMaxFrameLength24) return kFrameMessageTooBig;
  // Summed in 64 bits, so that the limit is tested before the value is narrowed to the prefix's
  // 32-bit field.
  const uint64_t total = FixedLengthAfterTotal(frame.layout) + uint64_t(ticket.size()) +
                         header_length + message_length + frame.data_length;
  if (total > kMaxFrameTotalLength) return kFrameMessageTooBig;

  const size_t prefix_size = PrefixSize(frame.layout);
  out->clear();
  out->reserve(prefix_size + ticket.size() + header_length + message_length);
  out->resize(prefix_size);
  out->append(ticket);
  FramePrefix prefix;
  prefix.total_length = uint32_t(total);
  prefix.secure_call = secure_call;
  prefix.ticket_length = uint32_t(ticket.size());
  prefix.header_length = uint32_t(header_length);
  prefix.message_length = uint32_t(message_length);
  int err = 0;
  int failed_part = 0;
  if (secure_call) {
    err = EncryptFramePart(*frame.key, Bytes(plain_header), plain_header.size(), out);
    if (err != 0) failed_part = 1;
  } else {
    prefix.header_check = ComputeXorByte(plain_header.data(), plain_header.size());
    out->append(plain_header);
  }
  if (err == 0 && encrypt_here) {
    err = EncryptFramePart(*frame.key, Bytes(frame.message), frame.message.size(), out);
    if (err != 0) failed_part = 2;
  } else if (err == 0 && encrypt_message) {
    out->append(frame.message);  // encrypted already; its check byte is 0
  } else if (err == 0) {
    prefix.message_check = ComputeXorByte(frame.message.data(), frame.message.size());
    out->append(frame.message);
  }
  // Filled in after a failed encryption too, but left untouched by the earlier returns.
  if (report) {
    report->prefix = prefix;
    report->failed_part = failed_part;
  }
  if (err != 0) {
    out->clear();
    return -err;
  }
  WriteFramePrefix(frame.layout, prefix, reinterpret_cast<uint8_t *>(&(*out)[0]));
  return 0;
}

// Takes the frame by value because its message is pointed at the local string, which lives only
// until this call returns. An uninitialised message is also reported as kFrameMessageTooBig.
int EncodeMessageFrame(OutgoingFrame frame, fs::RpcHeader *header,
                       const google::protobuf::MessageLite &message, std::string *out) {
  std::string bytes;
  if (!message.IsInitialized() || message.ByteSizeLong() >= kMaxFrameLength24 ||
      !message.SerializeToString(&bytes)) {
    return kFrameMessageTooBig;
  }
  frame.message = bytes;
  frame.carries_secrets = frame.carries_secrets || MessageCarriesSecrets(message);
  return EncodeFrame(frame, header, out);
}

}  // namespace tesk
