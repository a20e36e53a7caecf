// The receiving end of a row-data reply: told the length of the bulk data
// the reply announces, it checks it against the sizes the reply message
// lists and gives the transport exactly one buffer of that length.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tesk {

struct ReplyReceiver {
  // Plain bytes the parsed reply lists and whether they come encrypted;
  // false when the message's sizes cannot be right.
  std::function<bool(uint64_t *plain, bool *encrypted)> expected;
  // A buffer of `size` bytes (null when none can be had).
  std::function<void *(uint64_t size)> allocate;

  // After each try.
  bool ok = true;
  bool called = false;
  uint64_t plain = 0;
  bool encrypted = false;
  iovec received{nullptr, 0};

  void Reset() {
    ok = true;
    called = false;
    plain = 0;
    encrypted = false;
    received = iovec{nullptr, 0};
  }
  // Whether a reply without a call of the sizer announced no data.
  bool Check();

  // The transport's sizer with a ReplyReceiver as its data.
  static void Sizer(void *self, uint64_t pending, std::vector<iovec> *buffers);
};

}  // namespace tesk
