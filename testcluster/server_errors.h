// The error numbers the simulated servers answer. A server's status is the
// Linux error number of what went wrong, whatever the host, as a real
// server's is; names for a server's own meaning of one (kNoTopic, kMoved)
// are defined from these where they are used.
#pragma once

#include <cstdint>

namespace tesk {
namespace testcluster {

constexpr int32_t kNotPermitted = 1;     // EPERM
constexpr int32_t kNotFound = 2;         // ENOENT
constexpr int32_t kTooBig = 7;           // E2BIG
constexpr int32_t kTryAgain = 11;        // EAGAIN
constexpr int32_t kDenied = 13;          // EACCES
constexpr int32_t kBusy = 16;            // EBUSY
constexpr int32_t kExists = 17;          // EEXIST
constexpr int32_t kNoDevice = 19;        // ENODEV
constexpr int32_t kInvalid = 22;         // EINVAL
constexpr int32_t kNoSpace = 28;         // ENOSPC
constexpr int32_t kReadOnly = 30;        // EROFS
constexpr int32_t kOutOfRange = 34;      // ERANGE
constexpr int32_t kNotImplemented = 38;  // ENOSYS
constexpr int32_t kNotEmpty = 39;        // ENOTEMPTY
constexpr int32_t kStale = 116;          // ESTALE

}  // namespace testcluster
}  // namespace tesk
