/*
 * Accepts a reply's bulk data only when its announced length equals what the parsed reply lists.
 * Sizer runs when data is announced and hands over one buffer or none; Check, called after the
 * try, gives the verdict with or without data.
 */
#include "table/rpc/reply_receiver.h"

#include "platform/trace.h"
#include "table/rpc/reply_sizes.h"

namespace tesk {

void ReplyReceiver::Sizer(void *self, uint64_t pending, std::vector<iovec> *buffers) {
  auto *r = static_cast<ReplyReceiver *>(self);
  r->called = true;
  buffers->clear();
  uint64_t plain = 0;
  bool encrypted = false;
  if (!r->expected(&plain, &encrypted)) {
    r->ok = false;
    return;
  }
  const uint64_t size = ReceiveSize(plain, encrypted);
  if (pending != size) {
    TESK_TRACE(Client, Error, "Reply data of %llu bytes where the reply lists %llu",
               (unsigned long long)pending, (unsigned long long)size);
    r->ok = false;
    return;
  }
  // Set before allocate runs, because the scan's allocate reads the receiver's plain size for its
  // trace line.
  r->plain = plain;
  r->encrypted = encrypted;
  if (size == 0) return;
  void *buffer = r->allocate(size);
  if (buffer == nullptr) {
    r->ok = false;
    return;
  }
  r->received = iovec{buffer, static_cast<size_t>(size)};
  buffers->push_back(r->received);
}

bool ReplyReceiver::Check() {
  if (!ok) return false;
  if (called) return true;
  // No data came: the reply must list none.
  uint64_t plain = 0;
  bool encrypted = false;
  if (!expected(&plain, &encrypted) || plain != 0) return false;
  return true;
}

}  // namespace tesk
