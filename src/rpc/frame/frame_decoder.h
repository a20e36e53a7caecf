// The incremental decoder of incoming frames. The receive path feeds it
// the bytes of one connection, at most BytesWanted() at a time, so that
// bulk data stays on the socket until it is asked for:
//
//   FrameDecoder decoder(layout);
//   for (;;) {
//     n = recv(socket, buf, decoder.BytesWanted());   // 0 wanted: no read
//     switch (decoder.Feed(buf, n, &used)) {
//       case FrameStep::kHeaderReady:  err = decoder.DecodeHeader(keys); ...
//       case FrameStep::kMessageReady: err = decoder.DecodeMessage(keys); ...
//       case FrameStep::kCallReady:    hand over; then TakeData()/ConsumeData()
//                                      or DiscardData()
//       case FrameStep::kFrameSkipped: answer with RejectProcedure()
//       ...
//
// Frames whose rest after the prefix is at most 1536 bytes are read whole
// (their data is then BufferedData()); larger ones are read as ticket,
// header and message (in one piece when these fit in 1536 bytes), and
// their bulk data is read by the caller straight into its own buffers.
// Views (header bytes, message, buffered data) stay valid until the
// decoder starts on the next frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "rpc/frame/frame.h"
#include "rpc/frame/frame_error.h"
#include "rpc/address/ip_addr.h"
#include "rpc/frame/session_keys.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk {

// What the decoder consults about the connection the frame came on.
struct FrameKeyContext {
  // Session keys of the binding the socket belongs to; null when the
  // socket has no binding connection (yet).
  SessionKeySlots *session_keys = nullptr;
  // The key the binding obtains when it holds no current key; may be empty.
  std::function<bool(fs::Key *)> obtain_session_key;
  // Peer address, checked against the addresses a ticket names.
  const IpAddr *peer = nullptr;
  // Tick of the binding table's 100 ms clock, for the next rotation time.
  int64_t now_tick = 0;
};

enum class FrameStep {
  kNeedMore,       // feed more bytes (BytesWanted() > 0)
  kEmptyFrame,     // an empty frame went by; the next frame follows
  kHeaderReady,    // call DecodeHeader()
  kMessageReady,   // call DecodeMessage()
  kCallReady,      // header and message decoded; DataRemaining() bytes follow
  kFrameSkipped,   // a refused frame is consumed: answer RejectProcedure()
  kDataDiscarded,  // the discarded rest of a frame is consumed
  kFailed,         // error(): close the connection
};

class FrameDecoder {
 public:
  explicit FrameDecoder(FrameLayout layout, bool rdma_supported = false);
  FrameDecoder(const FrameDecoder &) = delete;
  FrameDecoder &operator=(const FrameDecoder &) = delete;

  FrameLayout layout() const { return layout_; }
  // Told of every piece of a frame once it is all in, by the receive
  // states it leaves and enters: 1 -> 2 the prefix, 3 -> 4 a frame read whole,
  // 5 -> 6 ticket, header and message, 7 -> 8 ticket and header, 9 -> 10
  // the message, 22 -> 23 a piece of discarded data, 25 -> 26 (29 -> 30
  // without the server key) a piece of a skipped frame.
  using PieceObserver = void (*)(void *arg, int from, int to);
  void SetPieceObserver(PieceObserver observer, void *arg) {
    observer_ = observer;
    observer_arg_ = arg;
  }
  // Between frames: the last one ended and nothing of the next was fed.
  bool AtFrameStart() const { return state_ == State::kPrefix && filled_ == 0; }
  // Bytes the next Feed() may take; 0 while the decoder waits for a
  // decision of the caller or for data to be read on demand.
  size_t BytesWanted() const;
  // Takes up to BytesWanted() of the `n` bytes (n may be 0 to go on after
  // a decision) and says how far the frame got.
  FrameStep Feed(const uint8_t *data, size_t n, size_t *consumed);

  // Verifies and parses the header: the check byte of a plain header, or
  // the ticket and the header's decryption with the ticket's user key or
  // the binding's session key (trying its alternate key, and rotating to a
  // next key that opens it). kNone, or an error whose FrameErrorAction()
  // says what to do; a skip needs no further call: Feed() consumes the
  // rest and reports kFrameSkipped.
  FrameError DecodeHeader(const FrameKeyContext &keys);
  // Verifies the message's check byte or decrypts it.
  FrameError DecodeMessage(const FrameKeyContext &keys);

  // Bulk data on demand, once kCallReady.
  uint64_t DataRemaining() const { return data_remaining_; }
  // The data of a frame that was read whole; empty otherwise.
  std::string_view BufferedData() const;
  // The caller read `n` bytes of data itself (or took BufferedData()).
  void ConsumeData(uint64_t n);
  // Drop the data still to come: Feed() swallows it, then kDataDiscarded.
  void DiscardData();

  FrameError error() const { return error_; }
  // The security layer's error number behind a ticket refusal.
  int security_error() const { return security_error_; }
  // The XOR computed over a message whose check byte did not match.
  uint8_t computed_message_check() const { return computed_message_check_; }
  uint32_t RejectProcedure() const { return FrameErrorRejectProcedure(error_); }
  const FramePrefix &prefix() const { return prefix_; }
  bool secure_call() const { return prefix_.secure_call; }
  const fs::RpcHeader &header() const { return header_; }
  std::string_view message() const { return message_; }
  // The ticket the frame carried, once decrypted; null otherwise.
  const fs::Ticket *ticket() const { return ticket_.get(); }
  fs::ServerKeyType ticket_key_type() const { return ticket_key_type_; }
  // A request of the secure server's challenge-response.
  bool is_challenge_response() const { return challenge_response_; }
  // The frame opened with a key the binding holds: the binding confirms
  // its current session key.
  bool key_found_on_binding() const { return key_found_on_binding_; }
  // The binding's keys were rotated because the next key opened the frame.
  bool rotated_session_keys() const { return rotated_; }
  // The binding's other key (next, else previous) opened a part of the
  // frame that the current key did not; cleared by the caller once told.
  bool TakeChangedSessionKey() {
    const bool changed = changed_key_;
    changed_key_ = false;
    return changed;
  }

 private:
  enum class State {
    kPrefix,
    kFirstPiece,
    kHeaderPending,
    kMessage,
    kMessagePending,
    kCallReady,
    kDiscarding,
    kSkipping,
    kFailed,
  };

  void EndFrame();
  FrameStep AfterPrefix();
  FrameStep Fail(FrameError error);
  void StartSkipping(FrameError error);
  uint64_t UnreadRest() const;
  const uint8_t *TicketBytes() const { return buffer_.data(); }
  const uint8_t *HeaderBytes() const { return buffer_.data() + prefix_.ticket_length; }
  const uint8_t *MessageBytes() const;
  // Decrypts with `key`, then with the binding's alternate key unless
  // `no_alternate`; rotates when the next key opened it.
  bool DecryptWithFallback(const fs::Key &key, const FrameKeyContext &keys,
                           bool no_alternate, const uint8_t *in, size_t n,
                           uint8_t *out, size_t capacity, size_t *out_len);
  FrameError FinishHeader();
  FrameError DecodeTicket(const FrameKeyContext &keys);
  FrameError DecodeSessionHeader(const FrameKeyContext &keys);
  uint8_t *MessageOutput(size_t size);

  void PieceRead(int from, int to) const {
    if (observer_) observer_(observer_arg_, from, to);
  }

  const FrameLayout layout_;
  const bool rdma_supported_;
  PieceObserver observer_ = nullptr;
  void *observer_arg_ = nullptr;
  State state_ = State::kPrefix;
  std::array<uint8_t, kSecurePrefixSize> prefix_bytes_{};
  std::vector<uint8_t> buffer_;  // ticket, header, message (and data)
  std::vector<uint8_t> message_buffer_;  // a message read on its own
  size_t filled_ = 0;                    // bytes of the current piece
  size_t piece_ = 0;                     // length of the current piece
  bool whole_frame_ = false;
  bool message_separate_ = false;
  FramePrefix prefix_;
  FrameError error_ = FrameError::kNone;
  int security_error_ = 0;
  uint8_t computed_message_check_ = 0;
  fs::RpcHeader header_;
  std::unique_ptr<fs::Ticket> ticket_;
  fs::ServerKeyType ticket_key_type_ = fs::GrixKey;
  std::string_view message_;
  std::array<uint8_t, 256> decrypted_small_{};
  std::vector<uint8_t> decrypted_large_;
  uint64_t data_remaining_ = 0;
  uint64_t discard_remaining_ = 0;
  uint64_t discard_done_ = 0;  // of the rest being discarded or skipped
  bool challenge_response_ = false;
  bool key_found_on_binding_ = false;
  bool rotated_ = false;
  bool changed_key_ = false;
};

}  // namespace tesk
