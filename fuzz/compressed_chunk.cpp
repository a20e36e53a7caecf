// Compressed file-data chunks: decompression of outside bytes (split over
// up to three pieces, any output length) must fail cleanly or stay within
// the chunk, and whatever the framework compresses must come back equal
// (LZF output is also read by Debian's liblzf).
#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/compression/compression.h"
#include "platform/compression/compression_type.h"

#ifdef TESK_HAVE_LIBLZF
#include <lzf.h>
#endif

namespace {

void Decompress(int type, tesk::fuzz::FuzzInput *in) {
  // The remainder keeps the length between 0 and the size of the output buffer allocated below.
  const int outputLength = in->Uint16() % (tesk::CompressChunkSize + 1);
  const int count = 1 + in->Byte() % 3;
  std::vector<std::string> parts;
  // The last part is always the rest of the input, so a count of 3 draws two parts here and a
  // count of 1 draws none.
  for (int i = 0; i + 1 < count; ++i) parts.push_back(in->Bytes(in->Uint16()));
  parts.push_back(in->Rest());
  std::vector<iovec> pieces;
  // The pieces point into the strings, so they are built only once the list is complete. Growing
  // it later could move the strings and leave those pointers dangling.
  for (std::string &part : parts) {
    pieces.push_back({part.data(), part.size()});
  }
  std::vector<uint8_t> output(tesk::CompressChunkSize);
  const int r = tesk::DecompressIov(type, pieces.data(), count, output.data(), outputLength,
                                    nullptr);
  if (r > tesk::CompressChunkSize) std::abort();
}

void RoundTrip(int type, tesk::fuzz::FuzzInput *in) {
  const uint16_t split = in->Uint16();
  std::string input = in->Bytes(tesk::CompressChunkSize);
  const int length = int(input.size());
  std::vector<uint8_t> compressed(tesk::CompressChunkSize);
  // The two pieces always add up to the whole buffer, and either may be empty: a split of 0 leaves
  // the first without room. An empty input also puts all the room in the second.
  const size_t first = length == 0 ? 0 : split % (compressed.size() + 1);
  iovec pieces[2] = {{compressed.data(), first},
                     {compressed.data() + first, compressed.size() - first}};
  uint16_t compressedLength = 0;
  uint32_t checksum = 0;
  const int r = tesk::CompressBuffer(type, reinterpret_cast<const uint8_t *>(input.data()),
                                     length, pieces, 2, &compressedLength, &checksum, nullptr);
  if (r != 0 || compressedLength == 0) return;  // no gain: the chunk stays plain
  if (compressedLength > tesk::CompressedCapacity(length)) std::abort();
  // Both pieces lie back to back in one buffer, so the compressed bytes can be read as a single
  // run wherever the split fell.
  iovec whole = {compressed.data(), compressedLength};
  std::vector<uint8_t> back(tesk::CompressChunkSize);
  if (tesk::DecompressIov(type, &whole, 1, back.data(), length, nullptr) != length) std::abort();
  if (std::memcmp(back.data(), input.data(), size_t(length)) != 0) std::abort();
#ifdef TESK_HAVE_LIBLZF
  if (type == int(tesk::CompressionType::Lzf) || type == int(tesk::CompressionType::Default)) {
    // The spare byte lets output that is one byte too long show up as a wrong length, and keeps
    // the buffer from being empty when length is 0.
    std::vector<uint8_t> theirs(size_t(length) + 1);
    const unsigned got = lzf_decompress(compressed.data(), compressedLength, theirs.data(),
                                        unsigned(theirs.size()));
    // The length is compared first, so memcmp runs only when got equals the input's length and
    // stays inside both buffers.
    if (got != unsigned(length) || std::memcmp(theirs.data(), input.data(), got) != 0) {
      std::abort();
    }
  }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  // The type comes from the whole byte, top bit included: 0x83 is 131, which gives type 1 and,
  // with the top bit set, a round trip. The value 0x01 gives the same type but decompresses.
  const int type = mode % 5;  // 4 is no codec at all
  if (mode & 0x80) {
    RoundTrip(type, &in);
  } else {
    Decompress(type, &in);
  }
  return 0;
}
