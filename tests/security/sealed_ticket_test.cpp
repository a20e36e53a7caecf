#include "security/sealed_ticket.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <map>

namespace tesk {
namespace {

// AES-256-GCM in the encrypted-block layout the servers use: 16-byte IV,
// cipher text, 16-byte tag. One key per key type.
class GcmKeys {
 public:
  GcmKeys() {
    for (int type = fs::GrixKey; type <= fs::ClusterKey; ++type) {
      std::string key(32, '\0');
      RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), 32);
      keys_[static_cast<fs::ServerKeyType>(type)] = key;
    }
  }

  TicketCipher Encrypt() {
    return [this](fs::ServerKeyType type, std::string_view in, std::string *out) {
      return Run(true, type, in, out);
    };
  }
  TicketCipher Decrypt() {
    return [this](fs::ServerKeyType type, std::string_view in, std::string *out) {
      return Run(false, type, in, out);
    };
  }

 private:
  int Run(bool encrypt, fs::ServerKeyType type, std::string_view in,
          std::string *out) {
    auto key = keys_.find(type);
    if (key == keys_.end()) return ENOENT;
    const auto *k = reinterpret_cast<const unsigned char *>(key->second.data());
    unsigned char iv[16];
    unsigned char tag[16];
    const unsigned char *body = reinterpret_cast<const unsigned char *>(in.data());
    size_t body_size = in.size();
    if (encrypt) {
      RAND_bytes(iv, sizeof iv);
    } else {
      if (in.size() < 32) return EINVAL;
      memcpy(iv, in.data(), 16);
      memcpy(tag, in.data() + in.size() - 16, 16);
      body += 16;
      body_size -= 32;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::string text(body_size, '\0');
    int length = 0;
    bool ok = (encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex)(
                  ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              (encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex)(
                  ctx, nullptr, nullptr, k, iv) == 1 &&
              (encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate)(
                  ctx, reinterpret_cast<unsigned char *>(text.data()), &length,
                  body, static_cast<int>(body_size)) == 1;
    if (ok && !encrypt) {
      ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
    }
    int final_length = 0;
    ok = ok && (encrypt ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex)(
                   ctx, nullptr, &final_length) == 1;
    if (ok && encrypt) {
      ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return EBADMSG;
    if (encrypt) {
      *out = std::string(reinterpret_cast<char *>(iv), 16) + text +
             std::string(reinterpret_cast<char *>(tag), 16);
    } else {
      *out = text;
    }
    return 0;
  }

  std::map<fs::ServerKeyType, std::string> keys_;
};

fs::Ticket SampleTicket() {
  fs::Ticket ticket;
  ticket.mutable_usercreds()->set_uid(1000);
  ticket.mutable_usercreds()->set_username("user");
  ticket.mutable_userkey()->set_key(std::string(32, 'u'));
  ticket.set_expirytime(2000000000);
  ticket.set_creationtime(1700000000);
  ticket.set_maxrenewalduration(0);
  ticket.set_blacklistable(true);
  ticket.add_ipaddrs(0x0A000001);
  ticket.add_auxidsb(3);
  ticket.set_auxflagc(true);
  ticket.add_ipv6addrs()->mutable_ipv6()->set_ip(std::string(16, '\x02'));
  return ticket;
}

TEST(SealedTicket, LayoutAndRoundTripWithAesGcm) {
  GcmKeys keys;
  fs::Ticket ticket = SampleTicket();
  std::string sealed;
  ASSERT_EQ(SealTicket(fs::ClusterKey, ticket, keys.Encrypt(), &sealed), 0);
  EXPECT_EQ(sealed.substr(0, 3), std::string("\x02\x08\x03", 3));
  EXPECT_EQ(sealed.size(), 3 + ticket.ByteSizeLong() + 32);

  fs::ServerKeyType type = fs::GrixKey;
  ASSERT_EQ(SealedTicketKeyType(sealed, &type), 0);
  EXPECT_EQ(type, fs::ClusterKey);

  fs::Ticket opened;
  ASSERT_EQ(OpenSealedTicket(sealed, keys.Decrypt(), &opened), 0);
  EXPECT_EQ(opened.SerializeAsString(), ticket.SerializeAsString());

  std::string tampered = sealed;
  tampered[10] ^= 1;
  EXPECT_EQ(OpenSealedTicket(tampered, keys.Decrypt(), &opened), EBADMSG);
}

TEST(SealedTicket, GrixKeyDescriptorIsPresentAsZero) {
  GcmKeys keys;
  std::string sealed;
  ASSERT_EQ(SealTicket(fs::GrixKey, SampleTicket(), keys.Encrypt(), &sealed), 0);
  EXPECT_EQ(sealed.substr(0, 3), std::string("\x02\x08\x00", 3));
  fs::ServerKeyType type = fs::ClusterKey;
  ASSERT_EQ(SealedTicketKeyType(sealed, &type), 0);
  EXPECT_EQ(type, fs::GrixKey);
}

TEST(SealedTicket, MalformedHeadsAreRefused) {
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"zero-length descriptor", std::string("\x00\x01\x02", 3)},
      {"length past the end", std::string("\x05\x08\x01", 3)},
      {"length byte alone", std::string("\x01", 1)},
      {"largest length past the end", std::string("\xff\x08\x01", 3)},
      {"descriptor without key type", std::string("\x02\x10\x01", 3)},
      {"unknown key type", std::string("\x02\x08\x07xx", 5)},
      {"garbled descriptor", std::string("\x02\x08\xff", 3)},
  };
  GcmKeys keys;
  for (const auto &c : cases) {
    fs::ServerKeyType type;
    EXPECT_EQ(SealedTicketKeyType(c.bytes, &type), EINVAL) << c.what;
    fs::Ticket ticket;
    EXPECT_EQ(OpenSealedTicket(c.bytes, keys.Decrypt(), &ticket), EINVAL) << c.what;
  }
}

TEST(SealedTicket, CipherErrorsAndNonTicketsAreReported) {
  GcmKeys keys;
  std::string sealed;
  TicketCipher failing = [](fs::ServerKeyType, std::string_view, std::string *) {
    return ENOENT;
  };
  EXPECT_EQ(SealTicket(fs::ServerKey, SampleTicket(), failing, &sealed), ENOENT);
  ASSERT_EQ(SealTicket(fs::ServerKey, SampleTicket(), keys.Encrypt(), &sealed), 0);
  fs::Ticket ticket;
  EXPECT_EQ(OpenSealedTicket(sealed, failing, &ticket), ENOENT);
  TicketCipher garbage = [](fs::ServerKeyType, std::string_view, std::string *out) {
    *out = "\x0a\x7f";
    return 0;
  };
  EXPECT_EQ(OpenSealedTicket(sealed, garbage, &ticket), EINVAL);
}

TEST(SealedTicket, TicketAndKeyCopiesTheTicket) {
  fs::Ticket ticket = SampleTicket();
  fs::TicketAndKey tk;
  tk.set_auxflaga(true);  // cleared first
  MakeTicketAndKey(ticket, "sealed", &tk);
  EXPECT_EQ(tk.encryptedticket(), "sealed");
  EXPECT_EQ(tk.userkey().key(), ticket.userkey().key());
  EXPECT_EQ(tk.usercreds().username(), "user");
  EXPECT_EQ(tk.expirytime(), 2000000000u);
  EXPECT_TRUE(tk.has_maxrenewalduration());
  EXPECT_TRUE(tk.blacklistable());
  EXPECT_FALSE(tk.has_auxflaga());
  EXPECT_FALSE(tk.has_canimpersonate());
  EXPECT_EQ(tk.ipaddrs(0), 0x0A000001);
  EXPECT_EQ(tk.auxidsb(0), 3);
  EXPECT_TRUE(tk.auxflagc());
  EXPECT_EQ(tk.ipv6addrs_size(), 1);
}

}  // namespace
}  // namespace tesk
