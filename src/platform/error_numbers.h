// The error numbers the library answers and the servers send. A status is
// the Linux error number of what went wrong, whatever the host, as a
// server's is; names for a call's own meaning of one are defined from these
// where they are used.
#pragma once

namespace tesk {

constexpr int kNotPermitted = 1;        // EPERM
constexpr int kNoEntry = 2;             // ENOENT
constexpr int kNoSuchProcess = 3;       // ESRCH
constexpr int kInterrupted = 4;         // EINTR
constexpr int kEio = 5;                 // EIO
constexpr int kNoDeviceOrAddress = 6;   // ENXIO
constexpr int kTooBig = 7;              // E2BIG
constexpr int kBadFile = 9;             // EBADF
constexpr int kAgain = 11;              // EAGAIN
constexpr int kNoMemory = 12;           // ENOMEM
constexpr int kDenied = 13;             // EACCES
constexpr int kFault = 14;              // EFAULT
constexpr int kBusy = 16;               // EBUSY
constexpr int kExists = 17;             // EEXIST
constexpr int kNoDevice = 19;           // ENODEV
constexpr int kNotDirectory = 20;       // ENOTDIR
constexpr int kIsDirectory = 21;        // EISDIR
constexpr int kInvalid = 22;            // EINVAL
constexpr int kFileTableFull = 23;      // ENFILE
constexpr int kTooManyFiles = 24;       // EMFILE
constexpr int kFileTooBig = 27;         // EFBIG
constexpr int kNoSpace = 28;            // ENOSPC
constexpr int kIllegalSeek = 29;        // ESPIPE
constexpr int kReadOnly = 30;           // EROFS
constexpr int kBrokenPipe = 32;         // EPIPE
constexpr int kOutOfRange = 34;         // ERANGE
constexpr int kDeadlock = 35;           // EDEADLK
constexpr int kNotImplemented = 38;     // ENOSYS
constexpr int kSymlinkLoop = 40;        // ELOOP
constexpr int kNoMessage = 42;          // ENOMSG
constexpr int kInvalidExchange = 52;    // EBADE
constexpr int kNoDataAvailable = 61;    // ENODATA
constexpr int kMultihop = 72;           // EMULTIHOP
constexpr int kBadFileState = 77;       // EBADFD
constexpr int kNetUnreachable = 101;    // ENETUNREACH
constexpr int kConnectionReset = 104;   // ECONNRESET
constexpr int kAlreadyConnected = 106;  // EISCONN
constexpr int kShutdown = 108;          // ESHUTDOWN
constexpr int kHostDown = 112;          // EHOSTDOWN
constexpr int kAlready = 114;           // EALREADY
constexpr int kStale = 116;             // ESTALE
constexpr int kNotAvailable = 119;      // ENAVAIL
constexpr int kIsNamedFile = 120;       // EISNAM
constexpr int kRemoteIo = 121;          // EREMOTEIO
constexpr int kNoKey = 126;             // ENOKEY
constexpr int kKeyExpired = 127;        // EKEYEXPIRED
constexpr int kKeyRevoked = 128;        // EKEYREVOKED
constexpr int kKeyRejected = 129;       // EKEYREJECTED
constexpr int kOwnerDead = 130;         // EOWNERDEAD

// The system's own codes, beyond the Linux numbers.
constexpr int kReplyUnparsable = 134;         // a reply that does not parse; a closed binding
constexpr int kReplyTypeUnknown = 135;        // no reply type known for the program and procedure
constexpr int kOtherCluster = 136;            // the path lies in another cluster
constexpr int kExpired = 137;                 // a ticket or a time limit ran out
constexpr int kCallTimedOut = 138;            // no answer within the time-out
constexpr int kQuietLookupError = 10019;      // a lookup failure logged at debug level only
constexpr int kEcBackendUnavailable = 10033;  // the erasure-coded backend cannot serve yet
constexpr int kTicketMissing = 20020;         // no ticket to talk to the server
constexpr int kTicketInvalid = 20021;         // the server refused the ticket
constexpr int kTieredFileMoved = 20022;       // the file's data moved to a tier
constexpr int kTieredFile = 20023;            // the file's data lies in a tier
constexpr int kTierOverwrite = 20024;         // overwrites at the offset of a tier read
constexpr int kServerKeyMissing = 20025;      // the server lacks its key
constexpr int kQuickRetry = 20028;            // try again after a short pause

}  // namespace tesk
