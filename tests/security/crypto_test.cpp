// AES-256-GCM blocks, the counter-mode variant and SHA-256, checked against
// Python's cryptography package and published test vectors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "security/crypto.h"
#include "security/security.h"

namespace tesk {
namespace {

using fs::Key;
using fs::Security;
using testing::FromHex;
using testing::RunPython;
using testing::ToHex;

// Zero length skips RandomBytes and gives an empty string, which some of the size cases rely on.
std::string RandomString(size_t n) {
  std::string s(n, '\0');
  if (n > 0) RandomBytes(reinterpret_cast<unsigned char *>(&s[0]), n);
  return s;
}

// The pointer borrows the string's own buffer, so it is good only while that string lives and is
// not resized. A temporary passed here lasts until the end of the full call expression.
const unsigned char *U(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// Seals through the flat-buffer Encrypt. The 32 spare bytes hold the 16-byte IV in front and the
// 16-byte GCM tag behind. A gtest ASSERT needs a function returning void, hence the EXPECT here.
std::string EncryptBlock(const std::string &key, const std::string &plain) {
  std::string out(plain.size() + 32, '\0');
  int out_len = -1;
  EXPECT_EQ(Security::GetSecurityInstance()->Encrypt(
                U(key), int(key.size()), U(plain), int(plain.size()),
                reinterpret_cast<unsigned char *>(&out[0]), int(out.size()), &out_len),
            0);
  // If Encrypt fails and leaves out_len at -1, the cast gives a huge size and resize throws, so a
  // failed seal cannot pass for a block.
  out.resize(size_t(out_len));
  return out;
}

// Hands the error code back instead of checking it, because several tests expect EIO. The output
// buffer is as large as the block, 32 bytes more than the text needs, and on an error plain ends
// up empty.
int DecryptBlock(const std::string &key, const std::string &block, std::string *plain) {
  plain->assign(block.size(), '\0');
  int out_len = 0;
  int err = Security::GetSecurityInstance()->Decrypt(
      U(key), int(key.size()), U(block), int(block.size()),
      reinterpret_cast<unsigned char *>(&(*plain)[0]), int(plain->size()), &out_len);
  plain->resize(err == 0 ? size_t(out_len) : 0);
  return err;
}

// Fixes the block layout the C++ side must match: a 16-byte IV, the cipher text, then the tag that
// AESGCM appends, with no associated data. "open" raises on a bad tag, so the script exits with a
// nonzero status. print adds a newline, which is why the expected strings end in one.
const char kGcmOracle[] = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = bytes.fromhex(sys.argv[2])
if sys.argv[1] == "open":
    block = bytes.fromhex(sys.argv[3])
    print(AESGCM(key).decrypt(block[:16], block[16:], None).hex())
else:
    iv = bytes.fromhex(sys.argv[3]); plain = bytes.fromhex(sys.argv[4])
    print((iv + AESGCM(key).encrypt(iv, plain, None)).hex())
)";

// Each direction is checked against Python because a mistake made alike in sealing and opening
// would survive a plain round trip. The sizes sit around the 16-byte AES block and around 255 and
// 256, where the length starts to need a second byte.
TEST(GcmBlock, PythonOpensWhatWeSealAndWeOpenWhatPythonSeals) {
  const std::string key = RandomString(32);
  for (size_t n : {1, 15, 16, 17, 255, 256, 1000, 60000}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomString(n);
    std::string block = EncryptBlock(key, plain);
    ASSERT_EQ(block.size(), n + 32);
    int status = 0;
    std::string opened = RunPython(kGcmOracle, {"open", ToHex(key), ToHex(block)}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(opened, ToHex(plain) + "\n");

    std::string theirs = FromHex(
        RunPython(kGcmOracle, {"seal", ToHex(key), ToHex(RandomString(16)), ToHex(plain)},
                  &status));
    ASSERT_EQ(status, 0);
    std::string back;
    ASSERT_EQ(DecryptBlock(key, theirs, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

// The text has 14 bytes, so the block has 46: bytes 0 to 15 are the IV, 16 to 29 the cipher text
// and 30 to 45 the tag. One flipped bit in any of them must be refused.
TEST(GcmBlock, EveryChangedByteFailsWithEio) {
  const std::string key = RandomString(32);
  const std::string block = EncryptBlock(key, "ticket payload");
  for (size_t i = 0; i < block.size(); ++i) {
    std::string tampered = block;
    tampered[i] = char(tampered[i] ^ 0x01);
    std::string plain;
    EXPECT_EQ(DecryptBlock(key, tampered, &plain), EIO) << "byte " << i;
  }
  // A wrong key gives the same EIO as a changed byte, so callers cannot tell the two apart.
  std::string plain;
  EXPECT_EQ(DecryptBlock(RandomString(32), block, &plain), EIO);
}

// A thread keeps its cipher contexts from block to block: nothing of one
// block (its key, a refused tag, a key stream left without its tag) may
// leak into the next.
TEST(GcmBlock, EachBlockStandsAloneOnOneThread) {
  Security *s = Security::GetSecurityInstance();
  const std::string key_a = RandomString(32), key_b = RandomString(32);
  const std::string plain_a = RandomString(100), plain_b = RandomString(3000);
  const std::string block_a = EncryptBlock(key_a, plain_a);
  std::string stream(40, '\0');
  const std::string iv = RandomString(16), stream_plain = RandomString(40);
  // The counter-mode call sits between the two seals on purpose: it uses key_b and ends without a
  // tag, and the next seal must not pick up its state.
  ASSERT_EQ(s->LPEncrypt(U(key_b), 32, U(stream_plain), 40, U(iv),
                         reinterpret_cast<unsigned char *>(&stream[0]), 40),
            0);
  const std::string block_b = EncryptBlock(key_b, plain_b);
  std::string tampered = block_a, plain;
  // Byte 20 is the fifth byte of cipher text, after the 16-byte IV. This refusal and the wrong-key
  // one below come right before the good blocks, which must still open under both keys.
  tampered[20] = char(tampered[20] ^ 0x01);
  EXPECT_EQ(DecryptBlock(key_a, tampered, &plain), EIO);
  EXPECT_EQ(DecryptBlock(key_a, block_b, &plain), EIO);
  ASSERT_EQ(DecryptBlock(key_b, block_b, &plain), 0);
  EXPECT_EQ(plain, plain_b);
  ASSERT_EQ(DecryptBlock(key_a, block_a, &plain), 0);
  EXPECT_EQ(plain, plain_a);
  int status = 0;
  // Python opens both blocks as well, since state leaking equally into sealing and opening would
  // not show in the library's own round trip.
  EXPECT_EQ(RunPython(kGcmOracle, {"open", ToHex(key_a), ToHex(block_a)}, &status),
            ToHex(plain_a) + "\n");
  EXPECT_EQ(RunPython(kGcmOracle, {"open", ToHex(key_b), ToHex(block_b)}, &status),
            ToHex(plain_b) + "\n");
  EXPECT_EQ(status, 0);
}

TEST(GcmBlock, SizesAndRefusals) {
  Security *s = Security::GetSecurityInstance();
  const std::string key = RandomString(32);
  unsigned char in[64] = {1, 2, 3};
  unsigned char out[128];
  // Starting at -1 shows that the 0 expected below was really written by the call.
  int len = -1;
  // Empty plain text: empty block, and back.
  EXPECT_EQ(s->Encrypt(U(key), 32, in, 0, out, sizeof(out), &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(s->Decrypt(U(key), 32, in, 0, out, sizeof(out), &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(Security::GetEncryptedSize(0), 0);
  // A text of 5 bytes grows by 32 to 37. Zero is the exception: it maps to 0 and not to 32, in
  // step with Encrypt giving an empty block for an empty text.
  EXPECT_EQ(Security::GetEncryptedSize(5), 37);
  EXPECT_EQ(Security::GetDecryptedSize(37), 5);

  // The lambdas capture nothing so that they convert to plain function pointers; the instance, key
  // and buffers come in as arguments. Each passes a null length pointer, which the succeeding case
  // shows to be allowed.
  struct Case {
    const char *what;
    int expected;
    int (*run)(Security *, const std::string &, unsigned char *, unsigned char *);
  };
  const Case cases[] = {
      {"null input", EINVAL,
       [](Security *s, const std::string &k, unsigned char *, unsigned char *o) {
         return s->Encrypt(U(k), 32, nullptr, 5, o, 64, nullptr);
       }},
      {"capacity n+31", ENOSPC,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         // Ten bytes need 10 + 32 = 42, so 41 is one short; the next case passes with exactly 42.
         return s->Encrypt(U(k), 32, i, 10, o, 41, nullptr);
       }},
      {"capacity n+32", 0,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         return s->Encrypt(U(k), 32, i, 10, o, 42, nullptr);
       }},
      {"short key", EINVAL,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         return s->Encrypt(U(k), 31, i, 10, o, 64, nullptr);
       }},
      {"plain text over 256 MiB", E2BIG,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         // This is 256 * 1024 * 1024 + 1. The input buffer has only 64 bytes, so the size must be
         // refused before anything is read, and E2BIG must win over the output that is also too
         // small.
         return s->Encrypt(U(k), 32, i, 268435457, o, 64, nullptr);
       }},
      {"block of 31 bytes", EINVAL,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         return s->Decrypt(U(k), 32, i, 31, o, 64, nullptr);
       }},
      {"block of 20 bytes into a negative capacity", EINVAL,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         // The text length would be 20 - 32 = -12, and a capacity of -1 is not below that. A
         // capacity check alone would let this through, so the block length needs its own check.
         return s->Decrypt(U(k), 32, i, 20, o, -1, nullptr);
       }},
      {"decryption capacity too small", EINVAL,
       [](Security *s, const std::string &k, unsigned char *i, unsigned char *o) {
         // The text would have 50 - 32 = 18 bytes, one more than the room. Decrypt answers EINVAL
         // here, where Encrypt answers ENOSPC.
         return s->Decrypt(U(k), 32, i, 50, o, 17, nullptr);
       }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.run(s, key, in, out), c.expected) << c.what;
  }
  // Exactly 32 bytes: the block of an empty text as made by hand verifies.
  int status = 0;
  // Python has to make this block because Encrypt never produces one for an empty text. It is just
  // IV and tag, and it opens into a capacity of 0.
  std::string block = FromHex(
      RunPython(kGcmOracle, {"seal", ToHex(key), ToHex(RandomString(16)), ""}, &status));
  ASSERT_EQ(block.size(), 32u);
  EXPECT_EQ(s->Decrypt(U(key), 32, U(block), 32, out, 0, &len), 0);
  EXPECT_EQ(len, 0);
}

// The IV of a block is the thread's counter state; it moves by 256^c where
// c is the number of bytes needed to write the length.
std::string IvAfter(size_t n, const std::string &key) {
  return EncryptBlock(key, std::string(n, 'x')).substr(0, 16);
}

// Adds one at byte_index of the big-endian IV, which is 256^(15 - byte_index), so index 14 adds
// 256. A byte that wraps to 0 carries to its left neighbour: 01 FF at bytes 13 and 14 becomes 02
// 00. A carry out of byte 0 is dropped.
std::string AddToIv(std::string iv, int byte_index) {
  for (int i = byte_index; i >= 0; --i) {
    iv[size_t(i)] = char(uint8_t(iv[size_t(i)]) + 1);
    if (iv[size_t(i)] != 0) break;
  }
  return iv;
}

// The four seals must follow each other on one thread, as another seal in between would move the
// counter too. Lengths 1, 300 and 70000 need one, two and three bytes to write.
TEST(GcmBlock, IvCounterAdvancesByTheLengthOfTheLength) {
  const std::string key = RandomString(32);
  std::string first = IvAfter(1, key);
  std::string second = IvAfter(300, key);
  EXPECT_EQ(second, AddToIv(first, 14));  // +256 after 1 byte
  std::string third = IvAfter(70000, key);
  EXPECT_EQ(third, AddToIv(second, 13));  // +65536 after 300 bytes
  std::string fourth = IvAfter(1, key);
  EXPECT_EQ(fourth, AddToIv(third, 12));  // +2^24 after 70000 bytes
}

TEST(GcmScatterGather, SpansEntriesAndMatchesTheOracle) {
  Security *s = Security::GetSecurityInstance();
  const std::string key = RandomString(32);
  std::string a = RandomString(10), c = RandomString(5);
  char empty[1];
  // The zero-length entry in the middle must be passed over without ending the message: 10 + 0 + 5
  // gives 15 bytes of text.
  iovec in[3] = {{&a[0], 10}, {empty, 0}, {&c[0], 5}};
  std::vector<unsigned char> o1(20), o2(27);
  // 20 + 27 is exactly 15 + 32. The first entry ends four bytes into the cipher text, so the
  // output is split at a different place from the input.
  iovec out[2] = {{o1.data(), 20}, {o2.data(), 27}};
  int len = 0;
  ASSERT_EQ(s->Encrypt(U(key), 32, in, 3, out, 2, &len), 0);
  EXPECT_EQ(len, 47);
  std::string block(o1.begin(), o1.end());
  block.append(o2.begin(), o2.end());
  int status = 0;
  EXPECT_EQ(RunPython(kGcmOracle, {"open", ToHex(key), ToHex(block)}, &status),
            ToHex(a + c) + "\n");

  std::vector<unsigned char> p1(7), p2(8);
  iovec plain[2] = {{p1.data(), 7}, {p2.data(), 8}};
  Key k;
  k.set_key(key);
  ASSERT_EQ(s->Decrypt(&k, out, 2, plain, 2, &len), 0);
  EXPECT_EQ(len, 15);
  std::string back(p1.begin(), p1.end());
  back.append(p2.begin(), p2.end());
  EXPECT_EQ(back, a + c);

  // A large message crosses the 64 KiB staging buffers.
  std::string big = RandomString(200000);
  std::vector<unsigned char> big_out(big.size() + 32);
  // The cuts are uneven so that entry ends and buffer ends do not line up. The first output entry
  // stops inside the IV, and the last holds 200032 - 150007 = 50025 bytes.
  iovec big_in[2] = {{&big[0], 100001}, {&big[100001], big.size() - 100001}};
  iovec big_outs[3] = {{big_out.data(), 7}, {big_out.data() + 7, 150000},
                       {big_out.data() + 150007, big_out.size() - 150007}};
  ASSERT_EQ(s->Encrypt(&k, big_in, 2, big_outs, 3, &len), 0);
  std::string big_plain;
  ASSERT_EQ(DecryptBlock(key, std::string(big_out.begin(), big_out.end()), &big_plain), 0);
  EXPECT_EQ(big_plain, big);

  // Tampered tag, too little room, a null base.
  o2[26] ^= 1;
  EXPECT_EQ(s->Decrypt(&k, out, 2, plain, 2, &len), EIO);
  // 20 + 26 = 46 is one byte short of the 47 needed.
  iovec small[2] = {{o1.data(), 20}, {o2.data(), 26}};
  EXPECT_EQ(s->Encrypt(&k, in, 3, small, 2, &len), ENOSPC);
  iovec null_in[2] = {{nullptr, 3}, {&c[0], 5}};
  EXPECT_EQ(s->Encrypt(&k, null_in, 2, out, 2, &len), EINVAL);
}

// This mode stores neither IV nor tag: the caller supplies the IV and the output is as long as the
// input. Lengths run from 1 to 1 + 49 * 37 = 1814, and every tenth round is compared with Python.
TEST(CounterMode, LengthPreservingMatchesGcmAndRoundTrips) {
  Security *s = Security::GetSecurityInstance();
  const std::string key = RandomString(32);
  for (int round = 0; round < 50; ++round) {
    const std::string iv = RandomString(16);
    const std::string plain = RandomString(size_t(1 + round * 37));
    std::string cipher(plain.size(), '\0'), back(plain.size(), '\0');
    ASSERT_EQ(s->LPEncrypt(U(key), 32, U(plain), int(plain.size()), U(iv),
                           reinterpret_cast<unsigned char *>(&cipher[0]), int(cipher.size())),
              0);
    ASSERT_EQ(s->LPDecrypt(U(key), 32, U(cipher), int(cipher.size()), U(iv),
                           reinterpret_cast<unsigned char *>(&back[0]), int(back.size())),
              0);
    ASSERT_EQ(back, plain);
    if (round % 10 == 0) {
      int status = 0;
      std::string sealed = FromHex(
          RunPython(kGcmOracle, {"seal", ToHex(key), ToHex(iv), ToHex(plain)}, &status));
      // Cutting the IV and the tag off the GCM block leaves its cipher text, which must equal the
      // counter-mode output for the same key and IV.
      EXPECT_EQ(cipher, sealed.substr(16, plain.size()));
    }
  }
  unsigned char buf[8];
  // Too little room is EINVAL here, not the ENOSPC of Encrypt.
  EXPECT_EQ(s->LPEncrypt(U(key), 32, buf, 8, buf, buf, 7), EINVAL);
  EXPECT_EQ(s->LPEncrypt(U(key), 32, buf, 0, buf, buf, 0), 0);
}

TEST(Hashing, Sha256NistVectorsAndBufferCheck) {
  Security *s = Security::GetSecurityInstance();
  struct Vector {
    std::string input;
    const char *digest;
  };
  // The 56-byte input matters: with its padding byte and 8-byte length it no longer fits one
  // 64-byte SHA-256 block and needs a second.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector &v : vectors) {
    unsigned char digest[32];
    ASSERT_EQ(s->GetHash(0, U(v.input), int(v.input.size()), digest, 32), 0);
    EXPECT_EQ(ToHex(digest, 32), v.digest);
  }
  unsigned char digest[32];
  EXPECT_EQ(s->GetHash(0, U(std::string("abc")), 3, digest, 31), ENOSPC);
  EXPECT_EQ(s->GetHashLen(0), 32);
}

// The eight bytes of the value all differ, so a wrong byte order changes the digest. The hash must
// see 08 07 down to 01, followed by the 32 key bytes.
TEST(Hashing, TierTokenKeyIsSha256OfLittleEndianValueAndKey) {
  Security *s = Security::GetSecurityInstance();
  Key key, derived;
  s->GenerateRandomKey(&key);
  ASSERT_EQ(key.key().size(), 32u);
  ASSERT_EQ(s->GetTierTokenKey(&key, 0x0102030405060708ULL, &derived), 0);
  int status = 0;
  std::string expected = RunPython(R"(
import sys, hashlib, struct
print(hashlib.sha256(struct.pack("<Q", int(sys.argv[1])) + bytes.fromhex(sys.argv[2])).hexdigest())
)",
                                   {std::to_string(0x0102030405060708ULL), ToHex(key.key())},
                                   &status);
  EXPECT_EQ(ToHex(derived.key()) + "\n", expected);
}

TEST(RandomValues, KeysAndNumbersDiffer) {
  Security *s = Security::GetSecurityInstance();
  Key a, b;
  s->GenerateRandomKey(&a);
  s->GenerateRandomKey(&b);
  EXPECT_NE(a.key(), b.key());
  EXPECT_NE(s->GenerateRandomNumber(), s->GenerateRandomNumber());
  unsigned char block[3] = {7, 7, 7};
  // A length of 0 must write nothing, so the 7 stays.
  s->GenerateRandomBlock(block, 0);
  EXPECT_EQ(block[0], 7);
}

// The word has to pass through an unsigned 32-bit type before it is widened. Widening -1 directly
// would copy the sign and set the upper 32 bits as well.
TEST(Capabilities, SignedWordIsZeroExtended) {
  EXPECT_EQ(fs::CapabilityWordFromInt32(-1), 0xFFFFFFFFull);
  EXPECT_EQ(fs::CapabilityWordFromInt32(int32_t(0x80000001)), 0x80000001ull);
  EXPECT_EQ(fs::CapabilityWordFromInt32(5), 5ull);
}

}  // namespace
}  // namespace tesk
