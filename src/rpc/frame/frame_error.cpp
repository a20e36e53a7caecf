/*
 * Turns a frame error into the receive path's reaction and into a text. FrameErrorAction() is the
 * one place that chooses between accepting, closing, skipping and dropping; the close number and
 * the reject procedure consult it first and give 0 when their action does not apply. Moving an
 * error to another action therefore changes those results as well.
 */
#include "rpc/frame/frame_error.h"

#include "platform/error_numbers.h"

namespace tesk {

FrameAction FrameErrorAction(FrameError error) {
  switch (error) {
    case FrameError::kNone:
      return FrameAction::kAccept;
    // These errors leave the connection usable, so the rest of the frame has to be consumed before
    // the next prefix can be read. A header that fails with the ticket's user key belongs here,
    // whereas one that fails with a session key closes the connection.
    case FrameError::kTicketServerKeyUnavailable:
    case FrameError::kTicketUndecryptable:
    case FrameError::kTicketNoCredentials:
    case FrameError::kTicketNoUid:
    case FrameError::kTicketNoUserKey:
    case FrameError::kTicketKeyTypeUnknown:
    case FrameError::kHeaderUndecryptableWithUserKey:
    case FrameError::kHeaderUnparsableWithUserKey:
      return FrameAction::kSkipAndReject;
    case FrameError::kStaleEpoch:
      return FrameAction::kDrop;
    // An enumerator added without a case of its own closes the connection, and
    // FrameErrorCloseErrno() then gives it kFault.
    default:
      return FrameAction::kClose;
  }
}

// For example, kOncCallTooLarge reaches kClose through the default above and yields kTooBig, while
// kTicketNoUid is skipped and yields 0.
int FrameErrorCloseErrno(FrameError error) {
  if (FrameErrorAction(error) != FrameAction::kClose) return 0;
  switch (error) {
    case FrameError::kTotalLengthBad:
    case FrameError::kHeaderLengthBad:
    case FrameError::kLengthsAllWrong:
    case FrameError::kOncRecordTooLong:
    case FrameError::kOncCallTooLarge: return kTooBig;
    case FrameError::kOncRecordTooShort: return kIllegalSeek;
    case FrameError::kOncBadCall: return kSymlinkLoop;
    default: return kFault;
  }
}

// For example, kTicketUndecryptable gives 3, and kHeaderTampered gives 0 because it closes the
// connection.
uint32_t FrameErrorRejectProcedure(FrameError error) {
  if (FrameErrorAction(error) != FrameAction::kSkipAndReject) return 0;
  return error == FrameError::kTicketServerKeyUnavailable ? 4 : 3;
}

// Returns string literals, so the caller may keep the pointer and must not free it.
const char *FrameErrorName(FrameError error) {
  switch (error) {
    case FrameError::kNone: return "none";
    case FrameError::kTotalLengthBad: return "totalLen bad";
    case FrameError::kHeaderLengthBad: return "hdrlen bad";
    case FrameError::kLengthsAllWrong: return "lengths all wrong";
    case FrameError::kHeaderXorFailed: return "hdr xor failed";
    case FrameError::kHeaderParseFailed: return "hdr parse failed";
    case FrameError::kHeaderIncorrect: return "Rpc header is incorrect";
    case FrameError::kTicketServerKeyUnavailable: return "server key unavailable";
    case FrameError::kTicketUndecryptable: return "ticket undecryptable";
    case FrameError::kTicketNoCredentials: return "ticket without user credentials";
    case FrameError::kTicketNoUid: return "ticket without uid";
    case FrameError::kTicketNoUserKey: return "ticket without user key";
    case FrameError::kTicketKeyTypeUnknown: return "ticket key type unknown";
    case FrameError::kHeaderUndecryptableWithUserKey: return "hdr undecryptable with user key";
    case FrameError::kHeaderUnparsableWithUserKey: return "hdr unparsable with user key";
    case FrameError::kConnectionUnknown: return "connection not known";
    case FrameError::kSessionKeyUnknown: return "session key not known";
    case FrameError::kHeaderTampered: return "hdr tampered";
    case FrameError::kHeaderUnparsableWithSessionKey: return "hdr unparsable with session key";
    // Same text as kConnectionUnknown, so a log line alone does not tell whether the header or the
    // message was being decoded.
    case FrameError::kMessageConnectionUnknown: return "connection not known";
    case FrameError::kMessageXorFailed: return "proto xor failed";
    case FrameError::kSessionKeyNotInHeader: return "no session key in hdr";
    case FrameError::kSessionKeyNotHeld: return "session key not held";
    case FrameError::kSessionKeyInvalid: return "invalid session key";
    case FrameError::kMessageUndecryptable: return "message undecryptable";
    case FrameError::kRdmaPayloadUnsupported: return "rdma payload unsupported";
    case FrameError::kConnectionIdMissing: return "connection id missing";
    case FrameError::kConnectionIdIncorrect: return "connection id incorrect";
    case FrameError::kConnectionIdReplayed: return "connection id replayed";
    case FrameError::kSequenceWentBack: return "sequence number went back";
    case FrameError::kStaleEpoch: return "old epoch";
    case FrameError::kOncRecordTooLong: return "ONC total Len too long";
    case FrameError::kOncRecordTooShort: return "ONC total Len too short";
    case FrameError::kOncBadCall: return "ONC bad call";
    case FrameError::kOncCallTooLarge: return "ONC call too large";
  }
  // Reached only by a value that has no case above, such as an enumerator added without a name.
  return "unknown";
}

}  // namespace tesk
