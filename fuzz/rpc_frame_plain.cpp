// The receive path of plain frames: raw bytes as they come off a socket, and
// well-framed header and message bytes (lengths and check bytes right) so
// that the header and message parsers are reached.
#include <cstdint>
#include <string>

#include "frame_driver.h"
#include "fuzz_input.h"
#include "rpc/frame/frame.h"

namespace {

uint8_t Xor(const std::string &bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= uint8_t(c);
  return x;
}

// Prefix: total (big-endian 32), header length (big-endian 16), message
// length (little-endian 24), header check, message check.
std::string PlainFrame(const std::string &header, const std::string &message,
                       const std::string &data) {
  const uint32_t total = uint32_t(7 + header.size() + message.size() + data.size());
  std::string p;
  p += char(total >> 24);
  p += char(total >> 16);
  p += char(total >> 8);
  p += char(total);
  p += char(header.size() >> 8);
  p += char(header.size());
  p += char(message.size());
  p += char(message.size() >> 8);
  p += char(message.size() >> 16);
  p += char(Xor(header));
  p += char(Xor(message));
  return p + header + message + data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const size_t chunk = 1 + in.Byte() % 64 * 37;
  std::string stream;
  if (mode & 1) {
    stream = in.Rest();
  } else {
    // One or more well-framed calls.
    while (in.remaining() > 0) {
      const std::string header = in.Bytes(in.Byte() * 2 + 1);
      const std::string message = in.Piece();
      const std::string bulk = in.Bytes(in.Byte());
      stream += PlainFrame(header, message, bulk);
    }
  }
  tesk::FrameDecoder decoder(tesk::FrameLayout::kPlain, (mode & 4) != 0);
  tesk::fuzz::DriveFrames(&decoder, stream, tesk::FrameKeyContext(), chunk, (mode & 2) != 0);
  return 0;
}
