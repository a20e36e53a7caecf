/*
 * Turns refusals of the receive path into log lines, each a text with the trace level from which
 * it is written. Nothing here writes to the log or closes a connection, even where the text says
 * so; that is left to the caller. The one piece of state touched is the caller's rate limit, which
 * the server-key ticket refusals pass through and which may leave the text empty. A code without
 * its own text gives a generic line among the frame errors, but an empty one among the replay and
 * ONC refusals.
 */
#include "rpc/frame/frame_log.h"

#include <cstdarg>
#include <cstdio>

#include "wire/rpc_header_fields.h"

namespace tesk {

namespace {

constexpr int kAlways = 0;
constexpr int kDecodeLevel = 2;

// The attribute makes the compiler check the arguments against the format, which is parameter 2,
// with the variable arguments from 3 on. GCC does not accept it in this position on a definition,
// hence the separate declaration.
FrameLogLine Line(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Text is cut at 511 characters plus the terminating zero, so a longer line loses its end, newline
// included. The returned line holds its own copy of the stack buffer.
FrameLogLine Line(int level, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return FrameLogLine{level, buffer};
}

// There is no newline here because TicketFailure either adds one or goes on with a hit count.
constexpr const char kTicketFailure[] =
    "Unable to decrypt server ticket from sock %d using serverkey, ipAddr [%s]:%u, Err = %d";

FrameLogLine TicketFailure(const FrameDecoder &decoder, const FramePeerText &peer,
                           int64_t now_ms, TicketFailureRateLimit *limit) {
  // Hit changes the limiter's counters, so it must be called exactly once for each failure, also
  // when nothing gets printed.
  TicketFailureRateLimit::Report report = limit->Hit(now_ms);
  // The empty text tells the caller that this failure was only counted; the level alone does not
  // show that there is nothing to write.
  if (!report.print) return FrameLogLine{kAlways, std::string()};
  FrameLogLine line = Line(kAlways, kTicketFailure, peer.socket, peer.address.c_str(),
                           peer.port, decoder.security_error());
  // The finished text becomes the start of a second one, as in "... Err = 5 hit 101 times". Socket
  // and address are those of the current failure, while the count can include other peers that
  // share the limiter.
  if (report.with_count) {
    return Line(kAlways, "%s hit %d times\n", line.text.c_str(), int(report.count));
  }
  line.text += '\n';
  return line;
}

}  // namespace

// `limit` is used only for the two server-key ticket errors. `now_ms` must come from the same
// clock in all calls that share a limiter, since the interval is the difference of two such
// values.
FrameLogLine DescribeFrameError(const FrameDecoder &decoder, const FramePeerText &peer,
                                int64_t now_ms, TicketFailureRateLimit *limit) {
  const FramePrefix &p = decoder.prefix();
  const fs::RpcHeader &h = decoder.header();
  const char *ip = peer.address.c_str();
  switch (decoder.error()) {
    case FrameError::kNone:
      return FrameLogLine{};
    case FrameError::kTotalLengthBad:
      return Line(kAlways, "totalLen bad, %d, received from [%s]:%u\n", int(p.total_length), ip,
                  peer.port);
    case FrameError::kHeaderLengthBad:
      return Line(kAlways, "hdrlen bad, %d, secure %d, received from [%s]:%u\n",
                  int(p.header_length), int(p.secure_call), ip, peer.port);
    case FrameError::kLengthsAllWrong:
      return Line(kAlways,
                  "lengths all wrong total=%d, ticket=%d, hdr=%d, msg=%d, received from "
                  "[%s]:%u\n",
                  int(p.total_length), int(p.ticket_length), int(p.header_length),
                  int(p.message_length), ip, peer.port);
    case FrameError::kHeaderXorFailed:
      return Line(kDecodeLevel, "hdr xor failed\n");
    case FrameError::kHeaderParseFailed:
      return Line(kDecodeLevel, "hdr parse failed\n");
    case FrameError::kHeaderIncorrect:
      return Line(kDecodeLevel, "Rpc header is incorrect\n");
    // Both errors share one format and one limiter, so a run of mixed failures is counted
    // together.
    case FrameError::kTicketServerKeyUnavailable:
    case FrameError::kTicketUndecryptable:
      return TicketFailure(decoder, peer, now_ms, limit);
    case FrameError::kTicketNoCredentials:
      return Line(kDecodeLevel,
                  "Ticket from %d does not have user credentials. Invalid ticket\n",
                  peer.socket);
    case FrameError::kTicketNoUid:
      return Line(kDecodeLevel, "Ticket from %d does not have uid. Invalid ticket\n",
                  peer.socket);
    case FrameError::kTicketNoUserKey:
      return Line(kDecodeLevel, "Ticket from %d does not have user key. Invalid ticket\n",
                  peer.socket);
    case FrameError::kTicketKeyTypeUnknown:
      return Line(kDecodeLevel, "Unable to get key type, error [%d].\n",
                  decoder.security_error());
    case FrameError::kHeaderUndecryptableWithUserKey:
      return Line(kDecodeLevel, "Unable to decrypt packet data from %d using user key\n",
                  peer.socket);
    case FrameError::kHeaderUnparsableWithUserKey:
      return Line(kDecodeLevel, "Unable to parse decrypted hdr from %d\n", peer.socket);
    case FrameError::kConnectionUnknown:
      return Line(kDecodeLevel,
                  "Packet came with session key. However, the connection (%d) is not known\n",
                  peer.socket);
    case FrameError::kSessionKeyUnknown:
      return Line(kDecodeLevel,
                  "Packet came with session key. However, the session key for %d is not "
                  "known\n",
                  peer.socket);
    case FrameError::kHeaderTampered:
      return Line(kDecodeLevel,
                  "Unable to decrypt packet data using session key. Packet from [%s]:%u "
                  "appears to be tampered\n",
                  ip, peer.port);
    case FrameError::kHeaderUnparsableWithSessionKey:
      return Line(kDecodeLevel, "Unable to parse decrypted hdr from [%s]:%u\n", ip, peer.port);
    case FrameError::kMessageConnectionUnknown:
      return Line(kDecodeLevel,
                  "Packet came with session key. However, the connection is not known\n");
    case FrameError::kMessageXorFailed:
      // "expected" is the check value carried in the frame's prefix, "found" the one the decoder
      // computed itself.
      return Line(kDecodeLevel, "proto xor failed, msgLen %u expected %u found %u \n",
                  p.message_length, unsigned(p.message_check),
                  unsigned(decoder.computed_message_check()));
    case FrameError::kSessionKeyNotInHeader:
      return Line(kDecodeLevel,
                  "Peer [%s]:%u did not include session key in the header. Closing "
                  "connection\n",
                  ip, peer.port);
    case FrameError::kSessionKeyNotHeld:
      return Line(kDecodeLevel,
                  "Peer [%s]:%u sent a request using session key and the session key is not "
                  "known. Closing connection\n",
                  ip, peer.port);
    case FrameError::kSessionKeyInvalid:
      return Line(kDecodeLevel,
                  "Peer [%s]:%u sent an invalid session key. Closing connection\n", ip,
                  peer.port);
    case FrameError::kMessageUndecryptable:
      return Line(kDecodeLevel,
                  "Unable to decrypt message for prog %d, proc %d callid %u seqNo %lld\n",
                  int(ProgramOf(h.progproc())), int(ProcedureOf(h.progproc())), h.callid(),
                  static_cast<long long>(h.seqno()));
    case FrameError::kRdmaPayloadUnsupported:
      return Line(kAlways,
                  "Peer [%s]:%u sent a frame for RDMA transport (%d.%d), which is not "
                  "available. Closing connection\n",
                  ip, peer.port, int(ProgramOf(h.progproc())), int(ProcedureOf(h.progproc())));
    // Codes without a case above, the replay and ONC refusals among them, still give a line with
    // the error's name, so a newly added code does not vanish from the log.
    default:
      return Line(kAlways, "frame refused: %s\n", FrameErrorName(decoder.error()));
  }
}

FrameLogLine DescribeSessionKeyChange(const FramePeerText &peer) {
  return Line(kDecodeLevel, "Changing session key for [%s]:%u\n", peer.address.c_str(),
              peer.port);
}

// `other` is read only for a replayed id; the caller can find that connection through
// verdict.sibling, the index into the list it gave CheckReplay. The remaining verdict fields are
// filled only for the error they belong to, so each case prints just its own.
FrameLogLine DescribeReplayRefusal(const fs::RpcHeader &header, const ReplayVerdict &verdict,
                                   const FramePeerText &peer, const FramePeerText &other) {
  switch (verdict.error) {
    case FrameError::kConnectionIdMissing:
      return Line(kDecodeLevel, "Connection id missing in Rpc header from %d\n", peer.socket);
    case FrameError::kConnectionIdIncorrect:
      return Line(kDecodeLevel, "Connection id is incorrect in Rpc header, expected %u, got %u\n",
                  verdict.expected_connection_id, header.connid());
    case FrameError::kConnectionIdReplayed:
      return Line(kDecodeLevel,
                  "Connection from [%s]:%u has a connection id that matchesthe connection id "
                  "of another known connection [%s]:%u. This indicates a replay attack\n",
                  peer.address.c_str(), peer.port, other.address.c_str(), other.port);
    // An equal number is refused as well, so a repeated request can log "last seen 7, got 7".
    case FrameError::kSequenceWentBack:
      return Line(kDecodeLevel,
                  "Sequence number of request went back in time, last seen %lld, got %lld\n",
                  static_cast<long long>(verdict.last_sequence),
                  static_cast<long long>(header.seqno()));
    default:
      return FrameLogLine{};
  }
}

FrameLogLine DescribeStaleReply(const fs::RpcHeader &header, uint32_t binding_epoch,
                                int socket) {
  // Level 1 lies between the two named levels. This text has no newline at its end, unlike the
  // other lines built here.
  return Line(1, "Dropping reply, seqno %lld binding epoch %u hdr epoch %u connid %u sock %d",
              static_cast<long long>(header.seqno()), binding_epoch, header.epoch(),
              header.connid(), socket);
}

// `call` is read only for kOncBadCall. The length refusals come from the record mark, before a
// call header has been read, so a default one will do for them.
FrameLogLine DescribeOncRefusal(FrameError error, uint32_t record_length,
                                const OncCallHeader &call) {
  // A length from ParseOncRecordMark has at most 31 bits, so it cannot turn negative here.
  const int len = int(record_length);
  switch (error) {
    case FrameError::kOncRecordTooLong:
      return Line(kAlways, "*****ONC: total Len too long, %d\n", len);
    case FrameError::kOncRecordTooShort:
      return Line(kAlways, "*****ONC: total Len too short, %d\n", len);
    case FrameError::kOncBadCall:
      // These fields come straight from the wire, so a value of 0x80000000 or more prints as
      // negative.
      return Line(kAlways, "***ONC bad call, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n",
                  len, int(call.message_type), int(call.rpc_version), int(call.program),
                  int(call.procedure));
    case FrameError::kOncCallTooLarge:
      return Line(kAlways, "***ONC: no support for >1k packets, except NFSv3 write\n");
    default:
      return FrameLogLine{};
  }
}

}  // namespace tesk
