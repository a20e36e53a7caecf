/*
 * Computes the lane checksum used for file pages, wraps three compression libraries behind type
 * numbers, and seals data with AES-256-GCM. Types 0 and 1 are LZF, 2 is LZ4 and 3 is zlib, in both
 * directions. Sealed data is a 16-byte IV, the ciphertext and a 16-byte tag; SimEncrypt writes
 * that layout and SimDecrypt relies on it. The functions share no state, and when one returns
 * false the content of `out` must not be used.
 */
#include "testcluster/programs/data_codecs.h"

#include <lz4.h>
#include <lzf.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <memory>

namespace tesk {
namespace testcluster {

namespace {

constexpr int kIvBytes = 16;
constexpr int kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool StartGcm(EVP_CIPHER_CTX *context, bool encrypt, std::string_view key,
              const unsigned char *iv) {
  // OpenSSL gets only a pointer and reads 32 bytes for AES-256, so a shorter key would be read
  // past its end.
  if (key.size() != 32) return false;
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // GCM assumes a 12-byte IV unless told otherwise. The length can be set only once the cipher is
  // chosen and has to be set before the IV is given, hence two init calls.
  return init(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) == 1 &&
         init(context, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
              iv) == 1;
}

}  // namespace

// XORs each byte into one of four lanes chosen by (start + k) % 4. Bytes 01 02 03 with start 2
// fall into lanes 2, 3 and 0 and give 0x02010003. With the right start values, the sums of
// adjacent pieces XOR to the sum of the whole.
uint32_t SimXorChecksum(std::string_view bytes, uint64_t start) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t n = bytes.size();
  uint32_t sum = 0;
  size_t k = 0;
  for (; k < n && (start + k) % 4 != 0; ++k) sum ^= uint32_t(p[k]) << (8 * ((start + k) % 4));
  // From lane 0 on, byte k lands in lane k mod 4: one accumulator per byte
  // of a group of 16, folded onto the lanes at the end.
  unsigned char lanes[16] = {};
  for (; k + 16 <= n; k += 16) {
    for (size_t j = 0; j < 16; ++j) lanes[j] ^= p[k + j];
  }
  for (size_t j = 0; j < 16; ++j) sum ^= uint32_t(lanes[j]) << (8 * (j % 4));
  for (; k < n; ++k) sum ^= uint32_t(p[k]) << (8 * ((start + k) % 4));
  return sum;
}

bool SimDecompressAtMost(uint32_t type, std::string_view in, size_t capacity, std::string *out) {
  // The libraries write straight into the string, so it gets its full capacity first and is cut to
  // the produced length at the end.
  out->assign(capacity, '\0');
  size_t produced = 0;
  switch (type) {
    case 0:
    case 1:
      produced = lzf_decompress(in.data(), in.size(), &(*out)[0], capacity);
      // LZF returns 0 both for bad input and for a buffer that is too small.
      if (produced == 0) return false;
      break;
    case 2: {
      const int n = LZ4_decompress_safe(in.data(), &(*out)[0], static_cast<int>(in.size()),
                                        static_cast<int>(capacity));
      if (n < 0) return false;
      produced = static_cast<size_t>(n);
      break;
    }
    case 3: {
      // In and out: the room available before the call, the bytes produced after it.
      uLongf length = capacity;
      if (uncompress(reinterpret_cast<Bytef *>(&(*out)[0]), &length,
                     reinterpret_cast<const Bytef *>(in.data()), in.size()) != Z_OK) {
        return false;
      }
      produced = length;
      break;
    }
    default:
      return false;
  }
  out->resize(produced);
  return true;
}

bool SimDecompress(uint32_t type, std::string_view in, size_t expected, std::string *out) {
  // Data that unpacks to more than `expected` fails for lack of capacity, data that unpacks to
  // less fails the comparison.
  return SimDecompressAtMost(type, in, expected, out) && out->size() == expected;
}

bool SimCompress(uint32_t type, std::string_view in, std::string *out) {
  // Compression has to save at least an eighth to count: 800 bytes must shrink to 700 or fewer,
  // otherwise the result is false.
  const size_t room = in.size() - in.size() / 8;
  // The slack lets LZ4 and zlib finish slightly above `room`; the length check at the end then
  // turns such results down.
  out->assign(room + 1024, '\0');
  size_t length = 0;
  switch (type) {
    case 0:
    case 1:
      length = lzf_compress(in.data(), in.size(), &(*out)[0], room);
      break;
    case 2:
      length = static_cast<size_t>(LZ4_compress_default(in.data(), &(*out)[0],
                                                        static_cast<int>(in.size()),
                                                        static_cast<int>(out->size())));
      break;
    case 3: {
      uLongf size = out->size();
      if (compress2(reinterpret_cast<Bytef *>(&(*out)[0]), &size,
                    reinterpret_cast<const Bytef *>(in.data()), in.size(), 6) != Z_OK) {
        return false;
      }
      length = size;
      break;
    }
    default:
      return false;
  }
  // 0 is how LZF and LZ4 report failure.
  if (length == 0 || length > room) return false;
  out->resize(length);
  return true;
}

bool SimEncrypt(std::string_view key, std::string_view plain, std::string *out) {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  unsigned char iv[kIvBytes];
  // A fresh random IV for each call, since GCM loses its protection when an IV repeats under one
  // key. Sealing the same text twice therefore gives different bytes.
  if (!context || RAND_bytes(iv, kIvBytes) != 1 || !StartGcm(context.get(), true, key, iv)) {
    return false;
  }
  out->assign(reinterpret_cast<const char *>(iv), kIvBytes);
  // GCM does not pad, so 100 plain bytes become 132 sealed ones and the tag starts right after
  // them.
  out->resize(kIvBytes + plain.size() + kTagBytes);
  auto *cipher = reinterpret_cast<unsigned char *>(&(*out)[kIvBytes]);
  int length = 0, last = 0;
  if (EVP_EncryptUpdate(context.get(), cipher, &length,
                        reinterpret_cast<const unsigned char *>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipher + length, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          cipher + plain.size()) != 1) {
    return false;
  }
  return true;
}

bool SimDecrypt(std::string_view key, std::string_view sealed, std::string *out) {
  // Without this the length computed below would wrap around.
  if (sealed.size() < size_t(kIvBytes + kTagBytes)) return false;
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.data());
  if (!context || !StartGcm(context.get(), false, key, bytes)) return false;
  const size_t length = sealed.size() - kIvBytes - kTagBytes;
  out->assign(length, '\0');
  int written = 0, last = 0;
  unsigned char tag[kTagBytes];
  // Copied because the control call takes a non-const pointer.
  std::copy(bytes + kIvBytes + length, bytes + sealed.size(), tag);
  // The tag has to be set before the final step, which compares it. `out` is already filled by
  // then, so on a mismatch it holds unverified bytes.
  return EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(&(*out)[0]),
                           &written, bytes + kIvBytes, static_cast<int>(length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
         EVP_DecryptFinal_ex(context.get(),
                             reinterpret_cast<unsigned char *>(&(*out)[0]) + written,
                             &last) == 1;
}

std::string SimRandomKey() {
  // 32 bytes is the one key length StartGcm accepts.
  std::string key(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(&key[0]), 32);
  return key;
}

}  // namespace testcluster
}  // namespace tesk
