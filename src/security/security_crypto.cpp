// AES-256-GCM blocks (IV16 | cipher text | tag16), the counter-mode
// variant, hashing and random values of Security.
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "security/crypto.h"
#include "security/security.h"

namespace tesk {
namespace fs {

namespace {

constexpr int kIvSize = 16;
constexpr int kTagSize = 16;
constexpr int kLargeLimit = 268435456;      // 256 MiB
// The largest accepted plain text is 2147483615 bytes; with the 32 bytes of IV and tag the block
// is 2147483647 bytes, which still fits the int in *out_len.
constexpr int kMaxPlain = 2147483616;       // 2^31 - 32
constexpr size_t kStageSize = 65536;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once: the cipher constant behind EVP_aes_256_gcm() costs a
// provider look-up at every initialisation.
const EVP_CIPHER *Aes256Gcm() {
  // The static is initialised once even when several threads arrive together, and the fetched
  // cipher is kept for the life of the process. If the fetch fails, the built-in constant takes
  // its place.
  static const EVP_CIPHER *const cipher = [] {
    const EVP_CIPHER *fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
  }();
  return cipher;
}

// A context of the calling thread for one direction, set up for AES-256-GCM
// with 16-byte IVs on first use; each block only sets its key and IV.
EVP_CIPHER_CTX *StartGcm(bool encrypt, const unsigned char *key, const unsigned char *iv) {
  // Each thread keeps one context per direction, so blocks need no lock. The returned pointer
  // stays owned here, and the next call for the same direction on the same thread resets it, so
  // one message must be finished before another is started.
  thread_local CipherCtx contexts[2];
  CipherCtx &ctx = contexts[encrypt ? 1 : 0];
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!ctx) {
    CipherCtx fresh(EVP_CIPHER_CTX_new());
    // The IV length has to be set before an IV is passed, because GCM otherwise takes 12 bytes.
    // The context is stored only after both steps succeed, so a failed set-up is tried again on
    // the next call.
    if (!fresh || init(fresh.get(), Aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(fresh.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) != 1) {
      return nullptr;
    }
    ctx = std::move(fresh);
  }
  // The null cipher keeps the cipher and IV length already set; the new key and IV begin a fresh
  // message even if the last one was never finalised.
  return init(ctx.get(), nullptr, nullptr, key, iv) == 1 ? ctx.get() : nullptr;
}

// Writes bytes across a list of output buffers in order.
class IovWriter {
 public:
  IovWriter(iovec *out, int count) : out_(out), count_(count) {}
  // Returns false when the buffers run out, with the bytes that fitted already written, so callers
  // add up the room first. Writing 16 bytes to buffers of 10 and 30 puts 10 in the first and 6 in
  // the second, leaving index_ 1 and offset_ 6 for the next call.
  bool Write(const unsigned char *data, size_t n) {
    while (n > 0) {
      if (index_ >= count_) return false;
      size_t room = out_[index_].iov_len - offset_;
      size_t take = n < room ? n : room;
      std::memcpy(static_cast<unsigned char *>(out_[index_].iov_base) + offset_, data, take);
      data += take;
      n -= take;
      offset_ += take;
      // Moving on as soon as a buffer is full also passes over buffers of length zero, which would
      // otherwise hold the loop for ever.
      if (offset_ == out_[index_].iov_len) {
        ++index_;
        offset_ = 0;
      }
    }
    return true;
  }

 private:
  iovec *out_;
  int count_;
  int index_ = 0;
  size_t offset_ = 0;
};

// Reads bytes across a list of input buffers in order.
class IovReader {
 public:
  IovReader(const iovec *in, int count) : in_(in), count_(count) {}
  // Returns the count copied, which is below n only when the input runs out. The position is kept
  // between calls, so decryption can take IV, cipher text and tag in turn wherever the buffers are
  // split.
  size_t Read(unsigned char *data, size_t n) {
    size_t done = 0;
    while (done < n && index_ < count_) {
      size_t room = in_[index_].iov_len - offset_;
      size_t take = n - done < room ? n - done : room;
      std::memcpy(data + done, static_cast<const unsigned char *>(in_[index_].iov_base) + offset_,
                  take);
      done += take;
      offset_ += take;
      if (offset_ == in_[index_].iov_len) {
        ++index_;
        offset_ = 0;
      }
    }
    return done;
  }

 private:
  const iovec *in_;
  int count_;
  int index_ = 0;
  size_t offset_ = 0;
};

// A null Key becomes a null pointer with length 0, which the raw-key forms reject with EINVAL when
// there is data to process.
const unsigned char *KeyBytes(const Key *key) {
  return key == nullptr ? nullptr : reinterpret_cast<const unsigned char *>(key->key().data());
}
int KeyLength(const Key *key) { return key == nullptr ? 0 : int(key->key().size()); }

thread_local std::unique_ptr<ThreadSpecificSecurityInfo> t_iv_state;

}  // namespace

// Each thread starts from its own random IV and counts on from there, so threads share no counter.
ThreadSpecificSecurityInfo::ThreadSpecificSecurityInfo() { RandomBytes(iv, sizeof(iv)); }

unsigned char *Security::GetThreadSpecificIV() {
  if (!t_iv_state) t_iv_state.reset(new ThreadSpecificSecurityInfo());
  return t_iv_state->iv;
}

// Hands out the current state as the IV, then advances the state as a big-endian number for the
// next block. The buffer iv needs room for 16 bytes.
void Security::GetAndUpdateIV(unsigned char *iv, int n) {
  unsigned char *state = GetThreadSpecificIV();
  std::memcpy(iv, state, kIvSize);
  // c is the number of low bytes that n occupies, and the increment starts just above them. For n
  // = 1000, c is 2 and byte 13 goes up, a step of 65536; if it was 0xFF it becomes 0 and carries
  // into byte 12. The step is larger than n in every case: 1 for n = 0, 256 for n = 255.
  int c = n <= 0 ? 0 : n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
  for (int i = 15 - c; i >= 0; --i) {
    if (++state[i] != 0) break;
  }
}

// *out_len carries the capacity in and the block length out, so it must not be null; Encrypt sees
// to that. After an error it still holds the capacity.
int Security::DoEncrypt(const unsigned char *key, int key_len, const unsigned char *in,
                        int n, unsigned char *out, int *out_len, int allow_large) {
  int capacity = *out_len;
  if (key == nullptr || in == nullptr || out == nullptr || n < 0) return EINVAL;
  // Empty input gives an empty block without IV or tag, and Decrypt turns a zero length back into
  // a zero length.
  if (n == 0) {
    *out_len = 0;
    return 0;
  }
  if (n > kLargeLimit && allow_large == 0) return E2BIG;
  // The sum is made in 64 bits because n + 32 can exceed an int when n is near the top of its
  // range.
  if (int64_t(capacity) < int64_t(n) + 32) return ENOSPC;
  if (n >= kMaxPlain) return E2BIG;
  if (key_len != KeySizeInBytes) return EINVAL;
  // The IV goes straight to the head of the block and is used from there. It is drawn after the
  // argument checks, so a rejected call does not advance the thread's state.
  GetAndUpdateIV(out, n);
  EVP_CIPHER_CTX *ctx = StartGcm(true, key, out);
  int written = 0;
  int final_len = 0;
  // GCM gives out as many bytes as it takes in, so the tag's place is known beforehand. For n =
  // 100 the IV fills bytes 0 to 15, the cipher text 16 to 115 and the tag 116 to 131.
  if (!ctx || EVP_EncryptUpdate(ctx, out + kIvSize, &written, in, n) != 1 ||
      EVP_EncryptFinal_ex(ctx, out + kIvSize + written, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kIvSize + n) != 1) {
    return EIO;
  }
  *out_len = n + 32;
  return 0;
}

int Security::Encrypt(const unsigned char *key, int key_len, const unsigned char *in,
                      int n, unsigned char *out, int capacity, int *out_len) {
  return Encrypt(key, key_len, in, n, out, capacity, out_len, 0);
}

int Security::Encrypt(const unsigned char *key, int key_len, const unsigned char *in,
                      int n, unsigned char *out, int capacity, int *out_len,
                      int allow_large) {
  int local = capacity;
  if (out_len == nullptr) out_len = &local;
  *out_len = capacity;
  return DoEncrypt(key, key_len, in, n, out, out_len, allow_large);
}

int Security::Encrypt(const Key *key, const unsigned char *in, int n, unsigned char *out,
                      int capacity, int *out_len) {
  return Encrypt(KeyBytes(key), KeyLength(key), in, n, out, capacity, out_len, 0);
}

// A zero length succeeds before the pointers are looked at, unlike in DoEncrypt, where a null key
// fails first. On failure *out_len is left as it was.
int Security::Decrypt(const unsigned char *key, int key_len, const unsigned char *in,
                      int m, unsigned char *out, int capacity, int *out_len) {
  int local = 0;
  if (out_len == nullptr) out_len = &local;
  if (m == 0) {
    *out_len = 0;
    return 0;
  }
  if (key == nullptr || in == nullptr || out == nullptr || m < 0) return EINVAL;
  // A block shorter than its IV and tag never opens, whatever the capacity
  // (a negative one read unsigned would otherwise let it through).
  if (m < 32 || unsigned(capacity) < unsigned(m - 32)) return EINVAL;
  if (key_len != KeySizeInBytes) return EINVAL;
  const int n = m - 32;
  EVP_CIPHER_CTX *ctx = StartGcm(false, key, in);
  int written = 0;
  int final_len = 0;
  // The tag has to be set before the final call, which compares it. Plain text reaches out before
  // that comparison, so after EIO the bytes there are unauthenticated and must not be used.
  if (!ctx || EVP_DecryptUpdate(ctx, out, &written, in + kIvSize, n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char *>(in + m - kTagSize)) != 1 ||
      EVP_DecryptFinal_ex(ctx, out + written, &final_len) != 1) {
    return EIO;
  }
  *out_len = n;
  return 0;
}

int Security::Decrypt(const Key *key, const unsigned char *in, int m, unsigned char *out,
                      int capacity, int *out_len) {
  return Decrypt(KeyBytes(key), KeyLength(key), in, m, out, capacity, out_len);
}

int Security::Encrypt(const unsigned char *key, int key_len, iovec *in, int in_count,
                      iovec *out, int out_count, int *out_len) {
  int local = 0;
  if (out_len == nullptr) out_len = &local;
  // With one buffer on each side the contiguous form works in place of the staging buffers below.
  if (in_count == 1 && out_count == 1 && in != nullptr && out != nullptr) {
    return Encrypt(key, key_len, static_cast<const unsigned char *>(in[0].iov_base),
                   int(in[0].iov_len), static_cast<unsigned char *>(out[0].iov_base),
                   int(out[0].iov_len), out_len, 0);
  }
  if (key == nullptr || in == nullptr || out == nullptr || in_count < 0 || out_count < 0) {
    return EINVAL;
  }
  int64_t n = 0;
  for (int i = 0; i < in_count; ++i) {
    if (in[i].iov_base == nullptr) return EINVAL;
    n += int64_t(in[i].iov_len);
  }
  if (n == 0) {
    *out_len = 0;
    return 0;
  }
  // This form has no allow_large argument, so the limit is fixed, and n + 32 fits an int further
  // down.
  if (n > kLargeLimit) return E2BIG;
  int64_t room = 0;
  for (int i = 0; i < out_count; ++i) {
    if (out[i].iov_base == nullptr) return EINVAL;
    room += int64_t(out[i].iov_len);
  }
  if (room < n + 32) return ENOSPC;
  if (key_len != KeySizeInBytes) return EINVAL;
  // The IV is built in a local array because the first output buffer may be shorter than 16 bytes.
  unsigned char iv[kIvSize];
  GetAndUpdateIV(iv, int(n));
  EVP_CIPHER_CTX *ctx = StartGcm(true, key, iv);
  if (!ctx) return EIO;
  IovWriter writer(out, out_count);
  IovReader reader(in, in_count);
  if (!writer.Write(iv, kIvSize)) return EINVAL;
  std::unique_ptr<unsigned char[]> plain(new unsigned char[kStageSize]);
  std::unique_ptr<unsigned char[]> cipher(new unsigned char[kStageSize + 32]);
  int64_t left = n;
  while (left > 0) {
    // Gathering into the stage gives the cipher contiguous input however the buffers are split. An
    // input of 150000 bytes passes in pieces of 65536, 65536 and 18928.
    size_t chunk = reader.Read(plain.get(), left < int64_t(kStageSize) ? size_t(left) : kStageSize);
    int written = 0;
    if (EVP_EncryptUpdate(ctx, cipher.get(), &written, plain.get(), int(chunk)) != 1) {
      return EIO;
    }
    if (!writer.Write(cipher.get(), size_t(written))) return EINVAL;
    left -= int64_t(chunk);
  }
  int final_len = 0;
  unsigned char tag[kTagSize];
  // The final call adds no bytes in GCM, but the tag can be read only after it.
  if (EVP_EncryptFinal_ex(ctx, cipher.get(), &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return EIO;
  }
  if (!writer.Write(tag, kTagSize)) return EINVAL;
  *out_len = int(n + 32);
  return 0;
}

int Security::Encrypt(const Key *key, iovec *in, int in_count, iovec *out, int out_count,
                      int *out_len) {
  return Encrypt(KeyBytes(key), KeyLength(key), in, in_count, out, out_count, out_len);
}

int Security::Decrypt(const unsigned char *key, int key_len, iovec *in, int in_count,
                      iovec *out, int out_count, int *out_len) {
  int local = 0;
  if (out_len == nullptr) out_len = &local;
  if (in_count == 1 && out_count == 1 && in != nullptr && out != nullptr) {
    return Decrypt(key, key_len, static_cast<const unsigned char *>(in[0].iov_base),
                   int(in[0].iov_len), static_cast<unsigned char *>(out[0].iov_base),
                   int(out[0].iov_len), out_len);
  }
  *out_len = 0;
  // *out_len is already 0 here, so each failure from this point on reports no plain text.
  if (key == nullptr || in == nullptr || out == nullptr || in_count < 0 || out_count < 0) {
    return EINVAL;
  }
  int64_t m = 0;
  for (int i = 0; i < in_count; ++i) {
    if (in[i].iov_base == nullptr) return EINVAL;
    m += int64_t(in[i].iov_len);
  }
  int64_t room = 0;
  for (int i = 0; i < out_count; ++i) {
    if (out[i].iov_base == nullptr) return EINVAL;
    room += int64_t(out[i].iov_len);
  }
  if (m == 0) return 0;
  if (m < 32 || room < m - 32) return EINVAL;
  if (key_len != KeySizeInBytes) return EINVAL;
  IovReader reader(in, in_count);
  unsigned char iv[kIvSize];
  reader.Read(iv, kIvSize);
  EVP_CIPHER_CTX *ctx = StartGcm(false, key, iv);
  if (!ctx) return EIO;
  IovWriter writer(out, out_count);
  std::unique_ptr<unsigned char[]> cipher(new unsigned char[kStageSize]);
  std::unique_ptr<unsigned char[]> plain(new unsigned char[kStageSize + 32]);
  // Counting only cipher text leaves the reader on the first tag byte when the loop ends: m = 132
  // gives 100 bytes here and 16 for the tag.
  int64_t left = m - 32;
  while (left > 0) {
    size_t chunk =
        reader.Read(cipher.get(), left < int64_t(kStageSize) ? size_t(left) : kStageSize);
    int written = 0;
    if (EVP_DecryptUpdate(ctx, plain.get(), &written, cipher.get(), int(chunk)) != 1) {
      return EIO;
    }
    if (!writer.Write(plain.get(), size_t(written))) return EINVAL;
    left -= int64_t(chunk);
  }
  unsigned char tag[kTagSize];
  reader.Read(tag, kTagSize);
  int final_len = 0;
  // Until this succeeds, the plain text already in the caller's buffers is unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, plain.get(), &final_len) != 1) {
    return EIO;
  }
  *out_len = int(m - 32);
  return 0;
}

int Security::Decrypt(const Key *key, iovec *in, int in_count, iovec *out, int out_count,
                      int *out_len) {
  return Decrypt(KeyBytes(key), KeyLength(key), in, in_count, out, out_count, out_len);
}

namespace {

// The length-preserving forms: the GCM key stream applied without a tag,
// so decryption undoes encryption byte for byte.
int ApplyGcmKeyStream(bool encrypt, const unsigned char *key, int key_len,
                      const unsigned char *in, int n, const unsigned char *iv,
                      unsigned char *out, int capacity) {
  if (n == 0) return 0;
  if (key == nullptr || in == nullptr || iv == nullptr || out == nullptr || n < 0) {
    return EINVAL;
  }
  if (capacity < n) return EINVAL;
  if (key_len != Security::KeySizeInBytes) return EINVAL;
  EVP_CIPHER_CTX *ctx = StartGcm(encrypt, key, iv);
  int written = 0;
  // There is no final call because no tag is made or compared; a wrong key or IV therefore still
  // returns 0, with different bytes.
  const int ok = !ctx ? 0
                 : encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n)
                           : EVP_DecryptUpdate(ctx, out, &written, in, n);
  return ok == 1 && written == n ? 0 : EIO;
}

}  // namespace

// The IV is not part of the output, so the caller has to keep the same 16 bytes for LPDecrypt.
int Security::LPEncrypt(const unsigned char *key, int key_len, const unsigned char *in,
                        int n, const unsigned char *iv, unsigned char *out, int capacity) {
  return ApplyGcmKeyStream(true, key, key_len, in, n, iv, out, capacity);
}

int Security::LPEncrypt(const Key *key, const unsigned char *in, int n,
                        const unsigned char *iv, unsigned char *out, int capacity) {
  return LPEncrypt(KeyBytes(key), KeyLength(key), in, n, iv, out, capacity);
}

int Security::LPDecrypt(const unsigned char *key, int key_len, const unsigned char *in,
                        int n, const unsigned char *iv, unsigned char *out, int capacity) {
  return ApplyGcmKeyStream(false, key, key_len, in, n, iv, out, capacity);
}

int Security::LPDecrypt(const Key *key, const unsigned char *in, int n,
                        const unsigned char *iv, unsigned char *out, int capacity) {
  return LPDecrypt(KeyBytes(key), KeyLength(key), in, n, iv, out, capacity);
}

// The first argument has no effect. A null input is accepted when n is 0 and gives the hash of no
// bytes.
int Security::GetHash(int, const unsigned char *in, int n, unsigned char *out,
                      int out_len) {
  if (out_len < 32) return ENOSPC;
  if (n < 0 || (in == nullptr && n > 0) || out == nullptr) return EINVAL;
  return ComputeSha256(in, size_t(n), out);
}

int Security::GetHashLen(int) const { return 32; }

int Security::GetTierTokenKey(const Key *key, uint64_t v, Key *out) {
  if (key == nullptr || out == nullptr || key->key().size() < 32) return EINVAL;
  unsigned char input[40];
  // Shifting puts the lowest byte first on any host, so the derived key does not depend on byte
  // order: v = 0x0102 starts with 02 01.
  for (int i = 0; i < 8; ++i) input[i] = static_cast<unsigned char>(v >> (8 * i));
  // Only the first 32 bytes of a longer key take part.
  std::memcpy(input + 8, key->key().data(), 32);
  unsigned char digest[32];
  int err = ComputeSha256(input, sizeof(input), digest);
  if (err != 0) return err;
  out->set_key(digest, sizeof(digest));
  return 0;
}

void Security::GenerateRandomKey(Key *key) {
  unsigned char bytes[KeySizeInBytes];
  RandomBytes(bytes, sizeof(bytes));
  key->set_key(bytes, sizeof(bytes));
}

uint64_t Security::GenerateRandomNumber() {
  unsigned char bytes[8];
  RandomBytes(bytes, sizeof(bytes));
  uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void Security::GenerateRandomBlock(unsigned char *buf, int n) {
  // The test for n also keeps a negative count from becoming a huge size_t.
  if (buf != nullptr && n > 0) RandomBytes(buf, size_t(n));
}

}  // namespace fs
}  // namespace tesk
