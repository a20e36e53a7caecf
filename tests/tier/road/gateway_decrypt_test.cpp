// Encrypted gateway replies (AES-256-GCM, a 16-byte IV before the cipher
// text and the 16-byte tag after it) opened into the caller's buffers,
// checked against Python's cryptography package: the cipher text arrives
// in bounce buffers of any size and the plain bytes go to buffers of
// another cut; a changed byte or a short buffer is an error, never data.
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "braskgateway.pb.h"
#include "support/python_oracle.h"
#include "tier/road/tiered_road.h"

namespace tesk {
namespace {

using testing::FromHex;
using testing::RunPython;
using testing::ToHex;

const char kSeal[] = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, iv, plain = (bytes.fromhex(a) for a in sys.argv[1:4])
print((iv + AESGCM(key).encrypt(iv, plain, None)).hex())
)";

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

// `bytes` cut into pieces of `piece` bytes.
std::vector<iovec> Cut(std::string *bytes, size_t piece) {
  std::vector<iovec> out;
  for (size_t at = 0; at < bytes->size(); at += piece) {
    out.push_back({&(*bytes)[at], std::min(piece, bytes->size() - at)});
  }
  return out;
}

TEST(TieredGatewayDecryption, OpensWhatPythonSealsWhateverTheBufferCuts) {
  const std::string key = Random(32, 1);
  const std::string plain = Random(20000, 2);
  int status = -1;
  const std::string sealed =
      FromHex(RunPython(kSeal, {ToHex(key), ToHex(Random(16, 3)), ToHex(plain)}, &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(sealed.size(), plain.size() + 32);

  fs::braskgateway::VcdDataReadResponse reply;
  reply.set_isdataencrypted(true);
  reply.set_datalen(static_cast<uint32_t>(sealed.size()));
  reply.mutable_encryptionkey()->set_key(key);
  struct Case {
    const char *name;
    size_t cipherPiece, plainPiece;
  };
  const Case cases[] = {
      {"one buffer each", 1 << 20, 1 << 20},
      {"8 KiB bounce buffers, 4 KiB pages", 8192, 4096},
      {"odd cuts, the IV and the tag split", 7, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string cipher = sealed;
    std::string out(plain.size(), '\xEE');
    std::vector<iovec> in = Cut(&cipher, c.cipherPiece);
    std::vector<iovec> to = Cut(&out, c.plainPiece);
    EXPECT_EQ(TieredRoad::DecryptTieredReadData(reply, to, in, sealed.size()),
              int64_t(plain.size()));
    EXPECT_TRUE(out == plain);
  }
}

TEST(TieredGatewayDecryption, ChangedBytesAndShortBuffersAreErrors) {
  const std::string key = Random(32, 4);
  const std::string plain = Random(5000, 5);
  int status = -1;
  const std::string sealed =
      FromHex(RunPython(kSeal, {ToHex(key), ToHex(Random(16, 6)), ToHex(plain)}, &status));
  ASSERT_EQ(status, 0);
  struct Case {
    const char *name;
    size_t flip;          // byte changed (npos: none)
    size_t cipherBytes;   // of the bounce buffers
    size_t arrived;       // of them received
    size_t plainBytes;    // of the caller's buffers
    std::string wrongKey;
    bool keyless;
  };
  const size_t none = std::string::npos;
  const size_t all = sealed.size();
  const Case cases[] = {
      {"IV changed", 3, all, all, plain.size(), "", false},
      {"cipher text changed", 2000, all, all, plain.size(), "", false},
      {"tag changed", all - 1, all, all, plain.size(), "", false},
      {"another key", none, all, all, plain.size(), Random(32, 7), false},
      {"fewer cipher bytes than the reply says", none, all - 10, all - 10, plain.size(), "", false},
      {"fewer bytes arrived than the reply says", none, all, all - 10, plain.size(), "", false},
      {"plain buffers too small", none, all, all, plain.size() - 1, "", false},
      // Flagged encrypted, but no key to open it: the bytes received are
      // cipher text and must not count as read.
      {"encrypted without a key", none, all, all, plain.size(), "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::braskgateway::VcdDataReadResponse reply;
    reply.set_isdataencrypted(true);
    reply.set_datalen(static_cast<uint32_t>(sealed.size()));
    if (!c.keyless) reply.mutable_encryptionkey()->set_key(c.wrongKey.empty() ? key : c.wrongKey);
    EXPECT_TRUE(TieredRoad::ReplyDataEncrypted(reply));
    std::string cipher = sealed.substr(0, c.cipherBytes);
    if (c.flip != none) cipher[c.flip] ^= 0x20;
    // The plain buffers lie inside a larger one whose tail must stay.
    std::string out(c.plainBytes + 64, '\xEE');
    std::vector<iovec> in = Cut(&cipher, 4096);
    std::vector<iovec> to{{&out[0], c.plainBytes}};
    const int64_t got = TieredRoad::DecryptTieredReadData(reply, to, in, c.arrived);
    EXPECT_LT(got, 0);
    // What the reply itself gives away is refused as an I/O error before
    // any decryption.
    if (c.keyless || c.arrived < c.cipherBytes || c.cipherBytes < sealed.size()) {
      EXPECT_EQ(got, -5);
    }
    EXPECT_EQ(out.substr(c.plainBytes), std::string(64, '\xEE'));
  }
}

// A reply that is not encrypted was received straight into the caller's
// buffers: what it claims counts only as far as it arrived and had room.
TEST(TieredGatewayDecryption, PlainRepliesCountWhatArrivedInTheRoomGiven) {
  std::string room(1000, '\xEE');
  std::vector<iovec> plain{{&room[0], 600}, {&room[600], 400}};
  std::vector<iovec> cipher;
  struct Case {
    const char *name;
    uint32_t claimed;
    uint64_t arrived;
    int64_t counted;
  };
  const Case cases[] = {
      {"as claimed", 700, 700, 700},
      {"claims more than arrived", 700, 300, 300},
      {"claims more than the room", 5000, 5000, 1000},
      {"claims less than arrived", 200, 700, 200},
      {"nothing arrived", 1234, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::braskgateway::VcdDataReadResponse reply;
    reply.set_datalen(c.claimed);
    EXPECT_FALSE(TieredRoad::ReplyDataEncrypted(reply));
    EXPECT_EQ(TieredRoad::DecryptTieredReadData(reply, plain, cipher, c.arrived), c.counted);
  }
}

}  // namespace
}  // namespace tesk
