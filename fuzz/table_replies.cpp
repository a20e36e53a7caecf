// Table-server replies through the code that sizes and cuts their row
// data: the first byte picks the reply kind, the second the length of the
// bulk data the transport announces, the rest is the serialised reply.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "table/rpc/reply_receiver.h"
#include "table/rpc/reply_sizes.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Hands `pending` bytes to a receiver over `expected` and checks that a
// buffer is given exactly when the sizes agree.
void Receive(const std::function<bool(uint64_t *, bool *)> &expected, uint64_t pending) {
  std::vector<char> storage;
  tesk::ReplyReceiver receiver;
  receiver.expected = expected;
  receiver.allocate = [&storage](uint64_t size) -> void * {
    if (size > (1u << 20)) return nullptr;
    storage.resize(size);
    return storage.data();
  };
  std::vector<iovec> buffers;
  tesk::ReplyReceiver::Sizer(&receiver, pending, &buffers);
  uint64_t room = 0;
  for (const iovec &v : buffers) room += v.iov_len;
  Check(!receiver.ok || room == pending);
  Check(receiver.ok || buffers.empty());
  (void)receiver.Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  const uint64_t pending = in.Byte() * 7u;
  const std::string bytes = in.Rest();
  switch (which % 3) {
    case 0: {
      fs::GetResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      Receive(
          [&reply](uint64_t *plain, bool *encrypted) {
            *encrypted = reply.has_getkey();
            return GetReplyPlainSize(reply, plain);
          },
          pending);
      break;
    }
    case 1: {
      fs::ScanResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      Receive(
          [&reply](uint64_t *plain, bool *encrypted) {
            *encrypted = reply.has_scankey();
            return ScanReplyPlainSize(reply, plain);
          },
          pending);
      break;
    }
    case 2: {
      fs::MultiTabletGetResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      std::vector<uint64_t> sizes;
      uint64_t total = 0;
      const size_t requests = (which >> 2) % 8;
      if (!MultiGetReplySizes(reply, requests, &sizes, &total)) break;
      Check(sizes.size() == requests);
      sizes.resize(static_cast<size_t>(reply.responses_size()));
      if (total > (1u << 20)) break;
      std::vector<char> buffer(total);
      std::vector<iovec> cut;
      Check(CutBySizes(buffer.data(), total, sizes, &cut));
      Check(cut.size() == sizes.size());
      std::vector<iovec> wrong;
      Check(!CutBySizes(buffer.data(), total + 1, sizes, &wrong));
      break;
    }
  }
  return 0;
}
