// Why the frame codec refused a frame, and what the receive path does
// about it: close the connection with an error number, skip the frame and
// answer it with an error reply of program 1, or drop it quietly.
#pragma once

#include <cstdint>

namespace tesk {

enum class FrameError {
  kNone,
  // Prefix (close with 7).
  kTotalLengthBad,
  kHeaderLengthBad,
  kLengthsAllWrong,
  // Plain header (close with 14).
  kHeaderXorFailed,
  kHeaderParseFailed,
  kHeaderIncorrect,
  // Ticket in the frame: the frame is skipped and answered (procedure 4
  // when the server key is unavailable, else 3); the connection stays.
  kTicketServerKeyUnavailable,
  kTicketUndecryptable,
  kTicketNoCredentials,
  kTicketNoUid,
  kTicketNoUserKey,
  kTicketKeyTypeUnknown,
  kHeaderUndecryptableWithUserKey,
  kHeaderUnparsableWithUserKey,
  // Session keys (close with 14).
  kConnectionUnknown,
  kSessionKeyUnknown,
  kHeaderTampered,
  kHeaderUnparsableWithSessionKey,
  // Message (close with 14).
  kMessageConnectionUnknown,
  kMessageXorFailed,
  kSessionKeyNotInHeader,
  kSessionKeyNotHeld,
  kSessionKeyInvalid,
  kMessageUndecryptable,
  // A peer asks for bulk data by RDMA, which this library cannot receive
  // (close with 14).
  kRdmaPayloadUnsupported,
  // Replay checks of secure requests (close with 14).
  kConnectionIdMissing,
  kConnectionIdIncorrect,
  kConnectionIdReplayed,
  kSequenceWentBack,
  // A reply of an earlier connection of the binding: dropped.
  kStaleEpoch,
  // ONC record marking.
  kOncRecordTooLong,   // close with 7
  kOncRecordTooShort,  // close with 29
  kOncBadCall,         // close with 40
  kOncCallTooLarge,    // close with 7
};

enum class FrameAction {
  kAccept,         // no error
  kClose,          // close the connection with FrameErrorCloseErrno()
  kSkipAndReject,  // drop the rest of the frame, send the error reply
  kDrop,           // drop the frame and its data, keep the connection
};

FrameAction FrameErrorAction(FrameError error);
// Error number the connection is closed with (0 unless kClose).
int FrameErrorCloseErrno(FrameError error);
// Procedure of the program-1 error reply of a skipped frame (3 or 4; 0
// unless kSkipAndReject).
uint32_t FrameErrorRejectProcedure(FrameError error);
// Short stable name for logs and tests.
const char *FrameErrorName(FrameError error);

}  // namespace tesk
