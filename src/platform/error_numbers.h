// The error numbers the library answers and the servers send. A status is
// the Linux error number of what went wrong, whatever the host, as a
// server's is; names for a call's own meaning of one are defined from these
// where they are used.
#pragma once

namespace tesk {

constexpr int kNotPermitted = 1;  // EPERM
constexpr int kNoEntry = 2;       // ENOENT
constexpr int kEio = 5;           // EIO
constexpr int kAgain = 11;        // EAGAIN
constexpr int kNoMemory = 12;     // ENOMEM
constexpr int kDenied = 13;       // EACCES
constexpr int kFault = 14;        // EFAULT
constexpr int kBusy = 16;         // EBUSY
constexpr int kExists = 17;       // EEXIST
constexpr int kInvalid = 22;      // EINVAL
constexpr int kOutOfRange = 34;   // ERANGE
constexpr int kStale = 116;       // ESTALE

}  // namespace tesk
