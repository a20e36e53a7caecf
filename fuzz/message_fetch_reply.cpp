// A message-fetch reply as the stream server sends it: the reply message
// and the length of the data it announces. The fetch's reply-data hook
// either refuses the reply or hands out buffers that hold exactly the
// announced bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/inline_iov_array.h"
#include "table/stream/stream_server_calls.h"
#include "tolvanserver.pb.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  uint64_t pending = 0;
  for (int i = 0; i < 4; ++i) pending |= static_cast<uint64_t>(in.Byte()) << (8 * i);
  const std::string message = in.Rest();
  tesk::fs::MessageFetchResponse response;
  if (!response.ParseFromString(message)) return 0;
  tesk::fs::MessageFetchRequest request;
  tesk::InlineIovArray buffers(true);
  tesk::MessageFetchIovArg arg;
  arg.request = &request;
  arg.response = &response;
  arg.iovArray = &buffers;
  std::vector<iovec> handed;
  tesk::SetupMessageFetchIovArg(&arg, pending, &handed);
  uint64_t total = 0;
  for (const iovec &v : handed) total += v.iov_len;
  Check(arg.error != 0 || pending == 0 || total == pending);
  std::free(arg.ownedBuffer);
  return 0;
}
