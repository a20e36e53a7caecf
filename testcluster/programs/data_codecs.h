// The simulated file server's own handling of file data on the wire: block
// checksums, decompression and compression through Debian's liblzf, liblz4
// and zlib, and AES-256-GCM through OpenSSL. None of the library's codecs
// is used, so a fault shared by both sides cannot hide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesk {
namespace testcluster {

// XOR of 32-bit little-endian words, byte k of `bytes` at bit
// 8 * ((start + k) mod 4).
uint32_t SimXorChecksum(std::string_view bytes, uint64_t start);

// Decompresses one page written with compression `type` (0 and 1: LZF,
// 2: LZ4, 3: zlib); false unless exactly `expected` bytes come out.
bool SimDecompress(uint32_t type, std::string_view in, size_t expected, std::string *out);
// The same with at most `capacity` bytes coming out, all of them kept.
bool SimDecompressAtMost(uint32_t type, std::string_view in, size_t capacity, std::string *out);
// Compresses one page; false when it does not shrink.
bool SimCompress(uint32_t type, std::string_view in, std::string *out);

// IV16 | cipher text | tag16 with a 32-byte key.
bool SimEncrypt(std::string_view key, std::string_view plain, std::string *out);
bool SimDecrypt(std::string_view key, std::string_view sealed, std::string *out);
// A fresh 32-byte key.
std::string SimRandomKey();

}  // namespace testcluster
}  // namespace tesk
