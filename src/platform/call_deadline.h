// A deadline for the calls a thread makes within a scope (a stream
// producer's write of a batch, for example): the retry and back-off loops
// of the layers below end once it has passed, as on a soft mount, and
// none of their sleeps reaches past it. Times are monotonic nanoseconds of
// the library clock. Without a scope a thread has no deadline.
#pragma once

#include <cstdint>

namespace tesk {

class ScopedCallDeadline {
 public:
  // The thread's deadline becomes the earlier of `deadlineNanos` and the
  // one of an enclosing scope, until the scope ends.
  explicit ScopedCallDeadline(int64_t deadlineNanos);
  ~ScopedCallDeadline();
  ScopedCallDeadline(const ScopedCallDeadline &) = delete;
  ScopedCallDeadline &operator=(const ScopedCallDeadline &) = delete;

 private:
  int64_t previous_;
};

// True when the calling thread has a deadline and it has passed.
bool CallDeadlinePassed();
// `nanos`, or less so as not to reach past the thread's deadline (0 once
// it passed).
int64_t CapToCallDeadline(int64_t nanos);

}  // namespace tesk
