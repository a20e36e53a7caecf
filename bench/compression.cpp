// Throughput of the compression framework beside the libraries it uses or
// matches: our LZF beside Debian's liblzf, and the LZ4 and zlib paths beside
// raw liblz4 and zlib calls, on the same buffers. A 64 KiB buffer is handled
// as eight 8 KiB chunks, as the file write buffer does. Run by hand:
//   build/bench/bench_compression --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lzf.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/compression/compression.h"

namespace tesk {
namespace {

// Compares the framework's LZF, LZ4 and zlib paths with direct library calls, one 8 KiB chunk at a
// time. Small adapters give every codec the same signature, so the two drivers, Compress and
// Decompress, can take any of them as a function pointer. Compressors return the packed length, or
// 0 when a chunk did not fit, and decompressors return the number of bytes produced. Both drivers
// work on generated data that is identical for each side of a pair.
constexpr size_t kChunk = CompressChunkSize;

std::vector<uint8_t> MakeData(bool text, size_t size) {
  // The fixed seed makes every call with the same arguments return the same bytes, so the two
  // sides of a comparison compress identical input.
  std::mt19937 generator(42);
  std::vector<uint8_t> data;
  if (!text) {
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<uint8_t>(generator()));
    return data;
  }
  static const char *const kWords[] = {
      "container ", "volume ", "read ", "write ", "the ", "file server ",
      "\n", "snapshot ", "2026-12-16 ", "ticket ", "chunk ", "of ", "a ",
      "table ", "stream ", "row ", "42 ", "inode ", "lookup ", "error "};
  while (data.size() < size) {
    // The divisor must equal the number of entries in kWords; a larger one would read past the
    // array.
    const char *word = kWords[generator() % 20];
    data.insert(data.end(), word, word + std::char_traits<char>::length(word));
    // About one word in seven is followed by a random digit, which breaks up repeats that would
    // otherwise compress too easily.
    if (generator() % 7 == 0) data.push_back(static_cast<uint8_t>('0' + generator() % 10));
  }
  // The last word can run past the requested size, so the excess is cut off.
  data.resize(size);
  return data;
}

using ChunkCompress = int (*)(const uint8_t *, size_t, uint8_t *, size_t);
using ChunkDecompress = int (*)(const uint8_t *, size_t, uint8_t *, size_t);

// Turns the framework's status and separate length into the convention of lzf_compress, where 0
// means no usable output. The output is described as a single iovec piece, and the checksum is
// received but not used.
int OursCompress(int type, const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  struct iovec piece = {out, cap};
  uint16_t length = 0;
  uint32_t checksum = 0;
  const int r = CompressBuffer(type, in, static_cast<int>(n), &piece, 1, &length,
                               &checksum, nullptr);
  return r == 0 ? length : 0;
}

int OursDecompress(int type, const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  // The const_cast is needed because iov_base is a pointer to non-const, even for input.
  struct iovec piece = {const_cast<uint8_t *>(in), n};
  return DecompressIov(type, &piece, 1, out, static_cast<int>(t), nullptr);
}

int OurLzfCompress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  return OursCompress(1, in, n, out, cap);
}
int OurLz4Compress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  return OursCompress(2, in, n, out, cap);
}
int OurZlibCompress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  return OursCompress(3, in, n, out, cap);
}
int OurLzfDecompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  return OursDecompress(1, in, n, out, t);
}
int OurLz4Decompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  return OursDecompress(2, in, n, out, t);
}
int OurZlibDecompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  return OursDecompress(3, in, n, out, t);
}

int LiblzfCompress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  return static_cast<int>(lzf_compress(in, n, out, cap));
}
int LiblzfDecompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  return static_cast<int>(lzf_decompress(in, n, out, t));
}

int RawLz4Compress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  // One state per thread, allocated on the first call and reused, so the timed loop does not pay
  // for an allocation per chunk.
  static thread_local std::vector<char> state(LZ4_sizeofState());
  return LZ4_compress_fast_extState(state.data(), reinterpret_cast<const char *>(in),
                                    reinterpret_cast<char *>(out), static_cast<int>(n),
                                    static_cast<int>(cap), 1);
}
int RawLz4Decompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  // Returns a negative number on malformed input, which Decompress rejects like any other length
  // that is not a full chunk.
  return LZ4_decompress_safe(reinterpret_cast<const char *>(in),
                             reinterpret_cast<char *>(out), static_cast<int>(n),
                             static_cast<int>(t));
}

// Same parameters as the framework, zlib's own allocator.
int RawZlibCompress(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  // Zeroing the stream leaves zalloc, zfree and opaque null, which selects zlib's default
  // allocator.
  z_stream z{};
  // Window bits of 13 give a window of 8192 bytes, the size of one chunk.
  if (deflateInit2(&z, 6, Z_DEFLATED, 13, 6, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = const_cast<Bytef *>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(cap);
  const int r = deflate(&z, Z_FINISH);
  const int length = static_cast<int>(z.total_out);
  deflateEnd(&z);
  // With Z_FINISH, only Z_STREAM_END means the whole chunk was written. If the output space ran
  // out first, total_out covers a truncated stream, so the result is 0.
  return r == Z_STREAM_END ? length : 0;
}
int RawZlibDecompress(const uint8_t *in, size_t n, uint8_t *out, size_t t) {
  // Passed as the capacity of the output and overwritten by uncompress with the length it
  // produced.
  uLongf length = t;
  return uncompress(out, &length, in, static_cast<uLong>(n)) == Z_OK
             ? static_cast<int>(length) : 0;
}

// Each pass takes the next `size` bytes of a 1 MiB pool, so no pass sees
// the chunks of the pass before it.
constexpr size_t kPool = 1 << 20;

void Compress(benchmark::State &state, ChunkCompress compress, bool text) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto data = MakeData(text, kPool);
  std::vector<uint8_t> out(kChunk);
  // A chunk must shrink by at least an eighth to count as compressed: the capacity is 8192 - 1024
  // = 7168 bytes.
  const size_t cap = kChunk - kChunk / 8;
  size_t base = 0;
  double packed = 0;  // compressed bytes; a chunk that did not compress counts whole
  for (auto _ : state) {
    for (size_t at = 0; at < size; at += kChunk) {
      const int length = compress(data.data() + base + at, kChunk, out.data(), cap);
      packed += length > 0 ? length : kChunk;
    }
    // The sizes in use divide the pool evenly, so a pass never runs past its end. At 64 KiB the
    // position wraps after 16 passes, at 8 KiB after 128.
    base = (base + size) % kPool;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  // Compressed size over input size: chunks packed to 2048 bytes would give 0.25, and data that
  // never fits the capacity gives 1.
  state.counters["ratio"] = packed / (static_cast<double>(state.iterations()) * size);
}

// Decompresses chunks compressed by `pack` (the same bytes for both sides
// of a pair).
void Decompress(benchmark::State &state, ChunkCompress pack,
                ChunkDecompress decompress) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto data = MakeData(true, kPool);
  std::vector<std::vector<uint8_t>> chunks;
  // Packing happens before timing starts and yields 128 chunks for the 1 MiB pool.
  for (size_t at = 0; at < kPool; at += kChunk) {
    std::vector<uint8_t> packed(kChunk);
    const int length = pack(data.data() + at, kChunk, packed.data(), kChunk - kChunk / 8);
    if (length <= 0) {
      state.SkipWithError("chunk did not compress");
      return;
    }
    // Trimmed to the exact length because chunk.size() is later passed as the compressed size;
    // bytes left over from the buffer would be taken as input.
    packed.resize(static_cast<size_t>(length));
    chunks.push_back(std::move(packed));
  }
  std::vector<uint8_t> out(kChunk);
  const size_t perPass = size / kChunk;
  size_t next = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < perPass; ++i) {
      const auto &chunk = chunks[next];
      // The position carries over from pass to pass, so a 64 KiB pass takes the next eight chunks,
      // wrapping after the last.
      next = (next + 1) % chunks.size();
      const int r = decompress(chunk.data(), chunk.size(), out.data(), kChunk);
      if (r != static_cast<int>(kChunk)) state.SkipWithError("bad decompression");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Begins with an arrow so that it chains onto a registration; each value reaches the driver as
// state.range(0).
#define TESK_SIZES ->Arg(8 << 10)->Arg(64 << 10)

BENCHMARK_CAPTURE(Compress, lzf_ours_text, OurLzfCompress, true) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, lzf_liblzf_text, LiblzfCompress, true) TESK_SIZES;
// Random bytes do not shrink enough to fit, so these cases time how quickly each codec gives up on
// a chunk.
BENCHMARK_CAPTURE(Compress, lzf_ours_random, OurLzfCompress, false) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, lzf_liblzf_random, LiblzfCompress, false) TESK_SIZES;
// The first function only prepares the input and the second is the one timed, so both sides of the
// pair decode chunks packed by liblzf.
BENCHMARK_CAPTURE(Decompress, lzf_ours_text, LiblzfCompress, OurLzfDecompress) TESK_SIZES;
BENCHMARK_CAPTURE(Decompress, lzf_liblzf_text, LiblzfCompress, LiblzfDecompress) TESK_SIZES;

BENCHMARK_CAPTURE(Compress, lz4_ours_text, OurLz4Compress, true) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, lz4_raw_text, RawLz4Compress, true) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, lz4_ours_random, OurLz4Compress, false) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, lz4_raw_random, RawLz4Compress, false) TESK_SIZES;
BENCHMARK_CAPTURE(Decompress, lz4_ours_text, RawLz4Compress, OurLz4Decompress) TESK_SIZES;
BENCHMARK_CAPTURE(Decompress, lz4_raw_text, RawLz4Compress, RawLz4Decompress) TESK_SIZES;

BENCHMARK_CAPTURE(Compress, zlib_ours_text, OurZlibCompress, true) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, zlib_raw_text, RawZlibCompress, true) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, zlib_ours_random, OurZlibCompress, false) TESK_SIZES;
BENCHMARK_CAPTURE(Compress, zlib_raw_random, RawZlibCompress, false) TESK_SIZES;
BENCHMARK_CAPTURE(Decompress, zlib_ours_text, RawZlibCompress, OurZlibDecompress) TESK_SIZES;
BENCHMARK_CAPTURE(Decompress, zlib_raw_text, RawZlibCompress, RawZlibDecompress) TESK_SIZES;

}  // namespace
}  // namespace tesk
