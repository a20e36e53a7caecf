/*
 * Cuts a byte stream into frames with a state machine that its caller drives. Feed takes bytes
 * until something is ready and then stands still until DecodeHeader has answered kHeaderReady and
 * DecodeMessage kMessageReady, or DiscardData gives the frame up. Bulk data is taken with
 * ConsumeData or dropped with DiscardData, and the next prefix is read only after the frame has
 * ended. Header, ticket and message results are shared members, reset when the next prefix is
 * complete. A failed decoder stays failed.
 */
#include "rpc/frame/frame_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/check.h"
#include "platform/error_numbers.h"
#include "rpc/frame/frame_crypto.h"
#include "wire/rpc_header_fields.h"

namespace tesk {

FrameDecoder::FrameDecoder(FrameLayout layout, bool rdma_supported)
    : layout_(layout), rdma_supported_(rdma_supported) {}

// Never reaches past the current part, so bytes of the next frame stay with the caller. The
// waiting and failed states want nothing.
size_t FrameDecoder::BytesWanted() const {
  switch (state_) {
    case State::kPrefix:
      return PrefixSize(layout_) - filled_;
    case State::kFirstPiece:
      return piece_ - filled_;
    case State::kMessage:
      return prefix_.message_length - filled_;
    case State::kDiscarding:
    case State::kSkipping:
      // The rest of the current piece of at most 1536 bytes.
      return size_t(std::min<uint64_t>(discard_remaining_,
                                       kFrameReadPiece - discard_done_ % kFrameReadPiece));
    default:
      return 0;
  }
}

FrameStep FrameDecoder::Feed(const uint8_t *data, size_t n, size_t *consumed) {
  *consumed = 0;
  for (;;) {
    const size_t take = std::min(n - *consumed, BytesWanted());
    const uint8_t *in = data + *consumed;
    switch (state_) {
      case State::kPrefix:
        if (take > 0) std::memcpy(prefix_bytes_.data() + filled_, in, take);
        filled_ += take;
        *consumed += take;
        if (filled_ < PrefixSize(layout_)) return FrameStep::kNeedMore;
        filled_ = 0;
        PieceRead(1, 2);
        // kNeedMore here means the prefix was good, and the loop goes on with the first piece.
        // After an empty frame the state is still kPrefix, ready for the next one.
        if (FrameStep step = AfterPrefix(); step != FrameStep::kNeedMore) return step;
        break;
      case State::kFirstPiece:
        if (take > 0) std::memcpy(buffer_.data() + filled_, in, take);
        filled_ += take;
        *consumed += take;
        if (filled_ < piece_) return FrameStep::kNeedMore;
        if (whole_frame_) {
          PieceRead(3, 4);
        } else if (message_separate_) {
          PieceRead(7, 8);
        } else {
          PieceRead(5, 6);
        }
        state_ = State::kHeaderPending;
        return FrameStep::kHeaderReady;
      case State::kHeaderPending:
        return FrameStep::kHeaderReady;
      case State::kMessage:
        if (take > 0) std::memcpy(message_buffer_.data() + filled_, in, take);
        filled_ += take;
        *consumed += take;
        if (filled_ < prefix_.message_length) return FrameStep::kNeedMore;
        PieceRead(9, 10);
        state_ = State::kMessagePending;
        return FrameStep::kMessageReady;
      case State::kMessagePending:
        return FrameStep::kMessageReady;
      case State::kCallReady:
        return FrameStep::kCallReady;
      case State::kDiscarding:
      case State::kSkipping: {
        // Dropped bytes are counted, not copied. With 4000 to drop, pieces end after 1536, 3072
        // and 4000 bytes. kNeedMore can come back while input is left, so the caller goes on from
        // *consumed; with nothing to drop the frame ends at once.
        discard_remaining_ -= take;
        discard_done_ += take;
        *consumed += take;
        if (take > 0 && (discard_done_ % kFrameReadPiece == 0 || discard_remaining_ == 0)) {
          if (state_ == State::kDiscarding) {
            PieceRead(22, 23);
          } else if (error_ == FrameError::kTicketServerKeyUnavailable) {
            PieceRead(29, 30);
          } else {
            PieceRead(25, 26);
          }
        }
        if (discard_remaining_ > 0) return FrameStep::kNeedMore;
        {
          const bool skipped = state_ == State::kSkipping;
          EndFrame();
          return skipped ? FrameStep::kFrameSkipped : FrameStep::kDataDiscarded;
        }
      }
      case State::kFailed:
        return FrameStep::kFailed;
    }
  }
}

FrameStep FrameDecoder::AfterPrefix() {
  error_ = FrameError::kNone;
  security_error_ = 0;
  computed_message_check_ = 0;
  header_.Clear();
  ticket_.reset();
  ticket_key_type_ = fs::GrixKey;
  message_ = std::string_view();
  data_remaining_ = 0;
  discard_remaining_ = 0;
  challenge_response_ = false;
  key_found_on_binding_ = false;
  rotated_ = false;
  changed_key_ = false;
  whole_frame_ = false;
  message_separate_ = false;
  FrameError err = ParseFramePrefix(layout_, prefix_bytes_.data(), &prefix_);
  if (err != FrameError::kNone) return Fail(err);
  if (prefix_.IsEmptyFrame()) return FrameStep::kEmptyFrame;
  const uint32_t rest = prefix_.RestLength(layout_);
  const uint32_t parts = prefix_.ticket_length + prefix_.header_length + prefix_.message_length;
  // Without a ticket, a rest of 5000 with header 40 and message 200 is read as one piece of 240,
  // leaving 4760 data bytes; with a message of 3000 the piece is the header's 40 and the message
  // follows in its own buffer. That last kind of piece can exceed 1536, as a ticket alone may have
  // 65535 bytes.
  if (rest <= kFrameReadPiece) {
    piece_ = rest;
    whole_frame_ = true;
  } else if (parts <= kFrameReadPiece) {
    piece_ = parts;
  } else {
    piece_ = prefix_.ticket_length + prefix_.header_length;
    message_separate_ = true;
  }
  buffer_.resize(piece_);
  filled_ = 0;
  state_ = State::kFirstPiece;
  return FrameStep::kNeedMore;
}

void FrameDecoder::EndFrame() {
  state_ = State::kPrefix;
  filled_ = 0;
}

FrameStep FrameDecoder::Fail(FrameError error) {
  error_ = error;
  state_ = State::kFailed;
  return FrameStep::kFailed;
}

// Bytes of the frame that were not yet fed. For a rest of 5000, header 40 and separate message
// 3000 that is 4960 before the header is decoded, 3960 after 1000 message bytes and 1960 once the
// message is in.
uint64_t FrameDecoder::UnreadRest() const {
  const uint64_t rest = prefix_.RestLength(layout_);
  switch (state_) {
    case State::kHeaderPending:
      return rest - piece_;
    case State::kMessage:
      return rest - piece_ - filled_;
    case State::kMessagePending:
      return rest - piece_ - (message_separate_ ? prefix_.message_length : 0);
    case State::kCallReady:
      return whole_frame_ ? 0 : data_remaining_;
    default:
      return 0;
  }
}

void FrameDecoder::StartSkipping(FrameError error) {
  // Counted first, since UnreadRest depends on the state that is replaced below.
  discard_remaining_ = UnreadRest();
  discard_done_ = 0;
  error_ = error;
  state_ = State::kSkipping;
}

const uint8_t *FrameDecoder::MessageBytes() const {
  if (message_separate_) return message_buffer_.data();
  return buffer_.data() + prefix_.ticket_length + prefix_.header_length;
}

uint8_t *FrameDecoder::MessageOutput(size_t size) {
  if (size <= decrypted_small_.size()) return decrypted_small_.data();
  decrypted_large_.resize(size);
  return decrypted_large_.data();
}

// Tries `key`, then the alternate session key unless the caller rules it out. The slots rotate
// only after the alternate has opened the block, so bytes that neither key opens rotate nothing.
// `key` may point into those slots and is not read after the rotation.
bool FrameDecoder::DecryptWithFallback(const fs::Key &key, const FrameKeyContext &keys,
                                       bool no_alternate, const uint8_t *in, size_t n,
                                       uint8_t *out, size_t capacity, size_t *out_len) {
  if (DecryptFramePart(key, in, n, out, capacity, out_len) == 0) return true;
  if (no_alternate || keys.session_keys == nullptr) return false;
  const fs::Key *alternate = keys.session_keys->Alternate();
  if (alternate == nullptr || DecryptFramePart(*alternate, in, n, out, capacity, out_len) != 0) {
    return false;
  }
  changed_key_ = true;
  if (keys.session_keys->Next() != nullptr) rotated_ = keys.session_keys->Rotate(keys.now_tick);
  return true;
}

// Opens the ticket and checks that it names a user and carries a user key before that key is used
// on the header. security_error_ keeps the security layer's number beside the frame error.
FrameError FrameDecoder::DecodeTicket(const FrameKeyContext &keys) {
  ticket_ = std::make_unique<fs::Ticket>();
  int err = OpenFrameTicket(TicketBytes(), prefix_.ticket_length, keys.peer, ticket_.get());
  security_error_ = err;
  if (err == kNoEntry) return FrameError::kTicketServerKeyUnavailable;
  if (err != 0) return FrameError::kTicketUndecryptable;
  if (!ticket_->has_usercreds()) return FrameError::kTicketNoCredentials;
  if (!ticket_->usercreds().has_uid()) return FrameError::kTicketNoUid;
  if (!ticket_->has_userkey()) return FrameError::kTicketNoUserKey;
  security_error_ = FrameTicketKeyType(TicketBytes(), prefix_.ticket_length, &ticket_key_type_);
  if (security_error_ != 0) return FrameError::kTicketKeyTypeUnknown;
  std::array<uint8_t, kMaxFrameHeaderLength> plain;
  size_t plain_length = 0;
  if (DecryptFramePart(ticket_->userkey(), HeaderBytes(), prefix_.header_length, plain.data(),
                       plain.size(), &plain_length) != 0) {
    return FrameError::kHeaderUndecryptableWithUserKey;
  }
  if (!header_.ParsePartialFromArray(plain.data(), int(plain_length))) {
    return FrameError::kHeaderUnparsableWithUserKey;
  }
  return FrameError::kNone;
}

FrameError FrameDecoder::DecodeSessionHeader(const FrameKeyContext &keys) {
  if (keys.session_keys == nullptr) return FrameError::kConnectionUnknown;
  const fs::Key *key = keys.session_keys->Current();
  // Set before a key is asked for, so it tells a key held in the slots from one just obtained.
  const bool found = key != nullptr;
  fs::Key obtained;
  if (key == nullptr && keys.obtain_session_key && keys.obtain_session_key(&obtained)) {
    key = &obtained;
  }
  if (key == nullptr) return FrameError::kSessionKeyUnknown;
  std::array<uint8_t, kMaxFrameHeaderLength> plain;
  size_t plain_length = 0;
  if (!DecryptWithFallback(*key, keys, false, HeaderBytes(), prefix_.header_length,
                           plain.data(), plain.size(), &plain_length)) {
    return FrameError::kHeaderTampered;
  }
  if (!header_.ParsePartialFromArray(plain.data(), int(plain_length))) {
    return FrameError::kHeaderUnparsableWithSessionKey;
  }
  key_found_on_binding_ = found;
  return FrameError::kNone;
}

// Shared last step of the three header forms. Parsing was partial, so a header with required
// fields missing gets this far and must be judged here. The challenge-response mark set here
// steers the key checks in DecodeMessage.
FrameError FrameDecoder::FinishHeader() {
  if (!IsAcceptableRpcHeader(header_)) return FrameError::kHeaderIncorrect;
  if (header_.rdmapayload() && !rdma_supported_) return FrameError::kRdmaPayloadUnsupported;
  challenge_response_ =
      prefix_.secure_call && header_.isrequest() &&
      header_.progproc() == MakeProgProc(kSecureServerProgram, kChallengeResponseProc);
  return FrameError::kNone;
}

// A secure call with a ticket has its header opened with the user key in it, one without a ticket
// with a session key; a plain header only has its check byte compared. Call it once for each
// frame, as the state moves on.
FrameError FrameDecoder::DecodeHeader(const FrameKeyContext &keys) {
  TESK_CHECK(state_ == State::kHeaderPending);
  FrameError err = FrameError::kNone;
  const uint8_t *bytes = HeaderBytes();
  const uint32_t length = prefix_.header_length;
  if (!prefix_.secure_call) {
    if (ComputeXorByte(bytes, length) != prefix_.header_check) {
      err = FrameError::kHeaderXorFailed;
    } else if (!header_.ParsePartialFromArray(bytes, int(length))) {
      err = FrameError::kHeaderParseFailed;
    }
  } else if (prefix_.ticket_length > 0) {
    err = DecodeTicket(keys);
  } else {
    err = DecodeSessionHeader(keys);
  }
  if (err == FrameError::kNone) err = FinishHeader();
  // A skipped frame is read to its end and the stream stays usable; other refusals leave the
  // decoder in kFailed.
  switch (FrameErrorAction(err)) {
    case FrameAction::kAccept:
      break;
    case FrameAction::kSkipAndReject:
      StartSkipping(err);
      return err;
    default:
      Fail(err);
      return err;
  }
  if (message_separate_ && prefix_.message_length > 0) {
    message_buffer_.resize(prefix_.message_length);
    filled_ = 0;
    state_ = State::kMessage;
  } else {
    // An empty message has no buffer of its own, so MessageBytes must look in the first piece.
    message_separate_ = false;
    state_ = State::kMessagePending;
  }
  return FrameError::kNone;
}

FrameError FrameDecoder::DecodeMessage(const FrameKeyContext &keys) {
  TESK_CHECK(state_ == State::kMessagePending);
  const uint8_t *in = MessageBytes();
  const uint32_t length = prefix_.message_length;
  const bool plain = !prefix_.secure_call || (header_.flags() & kPlainBodyHeaderFlag) != 0;
  FrameError err = FrameError::kNone;
  if (plain) {
    computed_message_check_ = ComputeXorByte(in, length);
    if (computed_message_check_ != prefix_.message_check) {
      err = FrameError::kMessageXorFailed;
    } else {
      message_ = std::string_view(reinterpret_cast<const char *>(in), length);
    }
  } else {
    const fs::Key *key = nullptr;
    fs::Key obtained;
    bool found = false;
    if (ticket_) {
      key = &ticket_->userkey();
      SessionKeySlots *slots = keys.session_keys;
      // With session slots at hand, a request that carries a ticket must also name a session key
      // equal to the current or previous one; replies and challenge-response calls are not tested.
      // The message itself is tried with the user key first.
      if (slots != nullptr && header_.isrequest() && !challenge_response_) {
        const fs::Key *current = slots->Current();
        const fs::Key *previous = slots->Previous();
        if (!header_.has_sessionkey()) {
          err = FrameError::kSessionKeyNotInHeader;
        } else if (current == nullptr) {
          err = FrameError::kSessionKeyNotHeld;
        } else if (!KeysEqual(header_.sessionkey(), *current) &&
                   (previous == nullptr || !KeysEqual(header_.sessionkey(), *previous))) {
          err = FrameError::kSessionKeyInvalid;
        }
        found = true;
      }
    } else if (keys.session_keys == nullptr) {
      err = FrameError::kMessageConnectionUnknown;
    } else {
      key = keys.session_keys->Current();
      found = key != nullptr;
      if (key == nullptr && keys.obtain_session_key && keys.obtain_session_key(&obtained)) {
        key = &obtained;
      }
      if (key == nullptr) err = FrameError::kSessionKeyUnknown;
    }
    if (err == FrameError::kNone) {
      // A block of 132 bytes gives 100. Lengths 1 to 31 get no room and are refused in
      // DecryptFramePart, while 0 yields an empty message.
      const size_t capacity = length > kFrameCipherOverhead ? length - kFrameCipherOverhead : 0;
      uint8_t *out = MessageOutput(capacity);
      size_t out_length = 0;
      if (!DecryptWithFallback(*key, keys, challenge_response_, in, length, out, capacity,
                               &out_length)) {
        err = FrameError::kMessageUndecryptable;
      } else {
        message_ = std::string_view(reinterpret_cast<const char *>(out), out_length);
        key_found_on_binding_ = found;
      }
    }
  }
  // Unlike a header error, every message error is final: no skipping is tried.
  if (err != FrameError::kNone) {
    Fail(err);
    return err;
  }
  data_remaining_ = prefix_.DataLength(layout_);
  // While data is left, Feed answers kCallReady and takes no input until ConsumeData or
  // DiscardData has dealt with it.
  if (data_remaining_ > 0) {
    state_ = State::kCallReady;
  } else {
    EndFrame();
  }
  return FrameError::kNone;
}

// Data sits at the end of the piece, so the offset follows from what is left: 1500 buffered with
// 1260 of data starts at 240, and at 1240 after 1000 were consumed. Empty when the frame was not
// read whole.
std::string_view FrameDecoder::BufferedData() const {
  if (state_ != State::kCallReady || !whole_frame_) return std::string_view();
  const size_t offset = buffer_.size() - size_t(data_remaining_);
  return std::string_view(reinterpret_cast<const char *>(buffer_.data()) + offset,
                          size_t(data_remaining_));
}

// An n beyond the remaining data is cut to it, so the count cannot wrap; reaching zero ends the
// frame.
void FrameDecoder::ConsumeData(uint64_t n) {
  if (state_ != State::kCallReady) return;
  data_remaining_ -= std::min(n, data_remaining_);
  if (data_remaining_ == 0) EndFrame();
}

void FrameDecoder::DiscardData() {
  // Other states are left alone, so a second call does not restart the count and a failed decoder
  // stays failed.
  if (state_ == State::kHeaderPending || state_ == State::kMessage ||
      state_ == State::kMessagePending || state_ == State::kCallReady) {
    // Nothing is dropped here: Feed does it, and for a frame read whole it reports kDataDiscarded
    // at once without input.
    discard_remaining_ = UnreadRest();
    discard_done_ = 0;
    data_remaining_ = 0;
    state_ = State::kDiscarding;
  }
}

}  // namespace tesk
