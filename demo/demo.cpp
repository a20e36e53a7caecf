// A short tour of the client library's ground floor: the trace log, the
// compression codecs of file data and the error texts. It grows into a
// client session against the simulated cluster as the library does.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/build_info.h"
#include "platform/compression/compression.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace {

void ShowCompression() {
  std::string chunk;
  while (chunk.size() < tesk::CompressChunkSize)
    chunk += "The quick brown fox jumps over the lazy dog. ";
  chunk.resize(tesk::CompressChunkSize);

  const struct {
    int type;
    const char *name;
  } codecs[] = {{static_cast<int>(tesk::CompressionType::Lzf), "LZF"},
                {static_cast<int>(tesk::CompressionType::Lz4), "LZ4"},
                {static_cast<int>(tesk::CompressionType::Zlib), "zlib"}};
  std::printf("Compressing one %d-byte chunk of text:\n", tesk::CompressChunkSize);
  for (const auto &codec : codecs) {
    uint8_t packed[tesk::CompressChunkSize];
    struct iovec piece = {packed, sizeof(packed)};
    uint16_t length = 0;
    uint32_t checksum = 0;
    int rc = tesk::CompressBuffer(codec.type, reinterpret_cast<const uint8_t *>(chunk.data()),
                                  static_cast<int>(chunk.size()), &piece, 1, &length,
                                  &checksum, nullptr);
    if (rc < 0) {
      std::printf("  %-4s failed: %d\n", codec.name, rc);
      continue;
    }
    uint8_t back[tesk::CompressChunkSize];
    struct iovec in = {packed, length};
    rc = tesk::DecompressIov(codec.type, &in, 1, back, static_cast<int>(chunk.size()), nullptr);
    const bool same = rc == static_cast<int>(chunk.size()) &&
                      std::memcmp(back, chunk.data(), chunk.size()) == 0;
    std::printf("  %-4s %5u bytes, checksum %08x, round trip %s\n", codec.name, length,
                checksum, same ? "ok" : "FAILED");
  }
}

}  // namespace

int main() {
  std::printf("libTeskClient %s\n\n", tesk::GetBuildVersionString());

  std::fflush(stdout);
  tesk::InitTrace(nullptr, nullptr, 64);  // the standard error stream
  tesk::SetClientTraceLevel("INFO");
  TESK_TRACE(Client, Info, "demo: trace records go to %s", "the standard error stream");
  tesk::CurrentTrace()->FlushAll(true, true);
  std::printf("\n");

  ShowCompression();

  std::printf("\nError texts: 116 \"%s\", 20020 \"%s\"\n", tesk::ApiCommonErrorString(116),
              tesk::ApiCommonErrorString(20020));
  return 0;
}
