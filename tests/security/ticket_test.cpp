// Tickets: generation, the sealed layout, decryption checks (expiry,
// blacklist, client address), renewal, cloning and impersonation messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "fake_rpc_position.h"
#include "platform/clock.h"
#include "security/blacklist.h"
#include "security/security.h"
#include "support/own_process.h"

namespace tesk {
namespace {

using fs::Key;
using fs::Security;
using fs::ServerKeyType;
using fs::Ticket;
using fs::TicketAndKey;
using fs::TicketOptionalParams;
using testing::PoseAsCpu;

constexpr int64_t kStartSeconds = 1700000000;
constexpr int64_t kNanos = 1000000000;

class TicketTest : public ::testing::Test {
 protected:
  TicketTest() : clock_(kStartSeconds * kNanos), use_clock_(clock_) {
    s_ = Security::GetSecurityInstance();
    s_->GenerateRandomKey(&server_key_);
    EXPECT_EQ(s_->SetKey(fs::ServerKey, &server_key_), 0);
    EXPECT_EQ(s_->SetKey(fs::GrixKey, &server_key_), 0);
  }

  TicketAndKey Generate(uint64_t expiry, uint64_t renewal, const TicketOptionalParams *p,
                        unsigned uid = 5000) {
    TicketAndKey tk;
    unsigned gids[] = {100, 200};
    EXPECT_EQ(s_->GenerateTicketAndKeyUsingServerKey(fs::ServerKey, &server_key_, "alice", 5,
                                                     uid, gids, 2, expiry, renewal, p, &tk),
              0);
    return tk;
  }

  int Open(const TicketAndKey &tk, Ticket *ticket, const IpAddr *client = nullptr) {
    const std::string &blob = tk.encryptedticket();
    return s_->DecryptTicket(reinterpret_cast<const unsigned char *>(blob.data()),
                             int(blob.size()), ticket, client);
  }

  // A renewal for the groups {300} with the expiry asked for unlimited.
  int Renew(const TicketAndKey &tk, TicketAndKey *out) {
    const unsigned gids[] = {300};
    return s_->RenewTicketAndKey(fs::ServerKey, &tk, gids, 1, Security::MAX_EXPIRY_TIME, out);
  }

  void AdvanceSeconds(int64_t seconds) { clock_.Advance(seconds * kNanos); }

  ManualClock clock_;
  ScopedClockOverride use_clock_;
  Security *s_;
  Key server_key_;
};

TEST_F(TicketTest, GeneratedTicketOpensWithItsFacts) {
  TicketOptionalParams params;
  params.blacklistable = true;
  params.capabilityBits = 0x1234;
  uint32_t extra[] = {9};
  params.extraIds = extra;
  params.extraIdCount = 1;
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, &params);
  EXPECT_EQ(tk.expirytime(), Security::MAX_EXPIRY_TIME);
  EXPECT_EQ(tk.creationtime(), uint64_t(kStartSeconds));
  EXPECT_TRUE(tk.has_blacklistable());
  EXPECT_EQ(tk.userkey().key().size(), 32u);

  // Layout: descriptor length, descriptor {keytype}, then the GCM block.
  const std::string &blob = tk.encryptedticket();
  ASSERT_GT(blob.size(), 3u);
  EXPECT_EQ(blob.substr(0, 3), std::string("\x02\x08\x01", 3));
  fs::ServerKeyType type = fs::GrixKey;
  EXPECT_EQ(s_->GetTicketKeyType(reinterpret_cast<const unsigned char *>(blob.data()),
                                 int(blob.size()), &type),
            0);
  EXPECT_EQ(type, fs::ServerKey);

  Ticket ticket;
  ASSERT_EQ(Open(tk, &ticket), 0);
  EXPECT_EQ(ticket.usercreds().username(), "alice");
  EXPECT_EQ(ticket.usercreds().uid(), 5000u);
  ASSERT_EQ(ticket.usercreds().gids_size(), 2);
  EXPECT_EQ(ticket.usercreds().gids(1), 200u);
  EXPECT_EQ(ticket.usercreds().credidsb(0), 9u);
  EXPECT_EQ(ticket.usercreds().capabilities().capabilitymask(), 0x1234u);
  EXPECT_EQ(ticket.userkey().key(), tk.userkey().key());
  EXPECT_FALSE(ticket.has_canimpersonate());
  EXPECT_TRUE(ticket.blacklistable());
}

TEST_F(TicketTest, ExpiryIsCappedByTheRenewalLimit) {
  TicketAndKey tk;
  ASSERT_EQ(s_->GenerateTicketAndKeyUsingServerKey(
                fs::ServerKey, reinterpret_cast<const unsigned char *>(server_key_.key().data()),
                32, "bob", 3, 7, nullptr, 0, Security::MAX_EXPIRY_TIME, 1000, 3600, 0, nullptr,
                &tk),
            0);
  EXPECT_EQ(tk.expirytime(), 4600u);
  EXPECT_FALSE(tk.has_blacklistable());
  // An expiry of 0 makes no ticket.
  EXPECT_EQ(s_->GenerateTicketAndKeyUsingServerKey(
                fs::ServerKey, reinterpret_cast<const unsigned char *>(server_key_.key().data()),
                32, "bob", 3, 7, nullptr, 0, 0, 1000, 0, 0, nullptr, &tk),
            EINVAL);
}

TEST_F(TicketTest, OwnUidMayImpersonate) {
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, nullptr, unsigned(geteuid()));
  EXPECT_TRUE(tk.canimpersonate());
  Ticket ticket;
  ASSERT_EQ(Open(tk, &ticket), 0);
  EXPECT_TRUE(ticket.canimpersonate());
}

TEST_F(TicketTest, DescriptorCases) {
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, nullptr);
  std::string encrypted = tk.encryptedticket().substr(3);
  struct Case {
    const char *what;
    std::string blob;
    int expected;
  };
  const Case cases[] = {
      {"empty descriptor names GrixKey", std::string(1, '\0') + encrypted, 0},
      {"key type 4 has no slot", std::string("\x02\x08\x04", 3) + encrypted, EINVAL},
      {"descriptor beyond the blob", std::string("\x09\x08\x01", 3), EINVAL},
      {"empty blob", std::string(), EINVAL},
      {"descriptor that does not parse", std::string("\x02\xff\xff", 3) + encrypted, EINVAL},
  };
  for (const Case &c : cases) {
    Ticket ticket;
    EXPECT_EQ(s_->DecryptTicket(reinterpret_cast<const unsigned char *>(c.blob.data()),
                                int(c.blob.size()), &ticket, nullptr),
              c.expected)
        << c.what;
  }
  // The same ticket sealed under another key fails with EIO.
  Key other;
  s_->GenerateRandomKey(&other);
  ASSERT_EQ(s_->SetKey(fs::ClusterKey, &other), 0);
  std::string blob = std::string("\x02\x08\x03", 3) + encrypted;
  Ticket ticket;
  EXPECT_EQ(s_->DecryptTicket(reinterpret_cast<const unsigned char *>(blob.data()),
                              int(blob.size()), &ticket, nullptr),
            EIO);
}

TEST_F(TicketTest, ExpiresAfterItsLastSecond) {
  TicketAndKey tk = Generate(uint64_t(kStartSeconds + 10), 0, nullptr);
  Ticket ticket;
  AdvanceSeconds(10);
  ASSERT_EQ(Open(tk, &ticket), 0);
  EXPECT_FALSE(s_->IsTicketExpired(&ticket));
  EXPECT_FALSE(s_->IsTicketAndKeyUsable(&tk));
  AdvanceSeconds(1);
  EXPECT_EQ(Open(tk, &ticket), 137);
  EXPECT_TRUE(s_->IsTicketExpired(&ticket));
}

TEST_F(TicketTest, ClientAddressMustBeListed) {
  IpAddr listed[2];
  listed[0].Parse("10.0.0.1", true);
  listed[1].Parse("10.0.0.2", true);
  TicketOptionalParams params;
  params.addresses = listed;
  params.addressCount = 2;
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, &params);
  EXPECT_EQ(tk.ipaddrs_size(), 2);
  IpAddr from;
  Ticket ticket;
  from.Parse("10.0.0.2", true);
  EXPECT_EQ(Open(tk, &ticket, &from), 0);
  from.Parse("10.0.0.3", true);
  EXPECT_EQ(Open(tk, &ticket, &from), EINVAL);
  EXPECT_EQ(Open(tk, &ticket, nullptr), 0);

  IpAddr v6;
  v6.Parse("fe80::7", true);
  params.addresses = &v6;
  params.addressCount = 1;
  TicketAndKey tk6 = Generate(Security::MAX_EXPIRY_TIME, 0, &params);
  EXPECT_EQ(tk6.ipv6addrs_size(), 1);
  EXPECT_EQ(Open(tk6, &ticket, &v6), 0);
  EXPECT_EQ(Open(tk6, &ticket, &from), EINVAL);
  // Without addresses a ticket is good from anywhere.
  EXPECT_EQ(Open(Generate(Security::MAX_EXPIRY_TIME, 0, nullptr), &ticket, &from), 0);
}

TEST_F(TicketTest, BlacklistRevokesTicketsCreatedAtOrBeforeItsTime) {
  PoseAsCpu rpc_thread(1);
  TicketOptionalParams params;
  params.blacklistable = true;
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, &params, 6001);
  TicketAndKey plain = Generate(Security::MAX_EXPIRY_TIME, 0, nullptr, 6001);
  Ticket ticket;
  unsigned uid = 6001;
  uint64_t earlier = uint64_t(kStartSeconds) * 1000 - 1;
  s_->UpdateBlacklistedAe(&uid, &earlier, 1, true);
  EXPECT_EQ(Open(tk, &ticket), 0);
  uint64_t at = uint64_t(kStartSeconds) * 1000;
  s_->UpdateBlacklistedAe(&uid, &at, 1, false);
  EXPECT_EQ(Open(tk, &ticket), 128);
  EXPECT_EQ(Open(plain, &ticket), 0);  // not blacklistable
  // A smaller time never lowers the stored one; a reset forgets it.
  s_->UpdateBlacklistedAe(&uid, &earlier, 1, false);
  EXPECT_EQ(s_->GetBlacklistTime(uid), at);
  unsigned other = 1;
  s_->UpdateBlacklistedAe(&other, &earlier, 1, true);
  EXPECT_EQ(s_->GetBlacklistTime(uid), 0u);
  s_->RemoveBlacklistedAe(&other, 1);
  EXPECT_EQ(s_->GetBlacklistTime(other), 0u);
}

TEST_F(TicketTest, ThreadsThatAreNoRpcThreadHaveNoTable) {
  PoseAsCpu not_rpc(6);
  unsigned uid = 6100;
  uint64_t time = 1;
  s_->UpdateBlacklistedAe(&uid, &time, 1, false);
  EXPECT_EQ(s_->GetBlacklistTime(uid), 0u);
}

TEST_F(TicketTest, RenewalKeepsCreationAndRespectsTheLimit) {
  TicketOptionalParams params;
  params.blacklistable = true;
  TicketAndKey tk = Generate(uint64_t(kStartSeconds + 100), 1000, &params);
  AdvanceSeconds(50);
  TicketAndKey renewed;
  ASSERT_EQ(Renew(tk, &renewed), 0);
  EXPECT_EQ(renewed.creationtime(), uint64_t(kStartSeconds));
  EXPECT_EQ(renewed.expirytime(), uint64_t(kStartSeconds + 1000));
  EXPECT_EQ(renewed.lastrenewaltime(), uint64_t(kStartSeconds + 50));
  EXPECT_TRUE(renewed.blacklistable());
  Ticket ticket;
  ASSERT_EQ(Open(renewed, &ticket), 0);
  EXPECT_EQ(ticket.usercreds().gids(0), 300u);
  EXPECT_EQ(ticket.usercreds().username(), "alice");

  AdvanceSeconds(1000);  // past creation + limit: the ticket has expired too
  EXPECT_EQ(Renew(renewed, &tk), 137);
}

// A ticket without a renewal duration is never renewed: not in the second
// it was made in, not before a creation time still to come, not later.
TEST_F(TicketTest, TicketWithoutRenewalDurationIsNeverRenewed) {
  struct Case {
    int64_t creation_offset;  // creation time from now, in seconds
    int64_t renew_after;      // seconds from now to the renewal
  } cases[] = {{0, 0}, {100, 0}, {0, 1}, {0, 100000}};
  unsigned gids[] = {300};
  int64_t now = kStartSeconds;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.creation_offset << " " << c.renew_after);
    TicketAndKey fixed;
    ASSERT_EQ(s_->GenerateTicketAndKeyUsingServerKey(
                  fs::ServerKey, reinterpret_cast<const unsigned char *>(server_key_.key().data()),
                  unsigned(server_key_.key().size()), "alice", 5, 5000, gids, 1,
                  Security::MAX_EXPIRY_TIME, uint64_t(now + c.creation_offset), 0, 0,
                  nullptr, &fixed),
              0);
    EXPECT_EQ(fixed.expirytime(), Security::MAX_EXPIRY_TIME);
    AdvanceSeconds(c.renew_after);
    now += c.renew_after;
    TicketAndKey renewed;
    EXPECT_EQ(Renew(fixed, &renewed), 116);
    EXPECT_FALSE(renewed.has_encryptedticket());
  }
}

// Creation plus a renewal duration past the largest time is no limit: the
// expiry asked for holds and the ticket renews.
TEST_F(TicketTest, RenewalDurationPastTheLargestTimeIsNoLimit) {
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, UINT64_MAX - 10, nullptr);
  EXPECT_EQ(tk.expirytime(), Security::MAX_EXPIRY_TIME);
  AdvanceSeconds(5);
  TicketAndKey renewed;
  ASSERT_EQ(Renew(tk, &renewed), 0);
  EXPECT_EQ(renewed.expirytime(), Security::MAX_EXPIRY_TIME);
}

TEST_F(TicketTest, CloneStartsANewLifeForTheSameUser) {
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, nullptr);
  AdvanceSeconds(500);
  TicketAndKey clone;
  ASSERT_EQ(s_->CloneTicketAndKey(fs::ServerKey, &tk, Security::MAX_EXPIRY_TIME, 60, true,
                                  &clone),
            0);
  EXPECT_EQ(clone.creationtime(), uint64_t(kStartSeconds + 500));
  EXPECT_EQ(clone.expirytime(), uint64_t(kStartSeconds + 560));
  EXPECT_EQ(clone.maxrenewalduration(), 60u);
  EXPECT_TRUE(clone.blacklistable());
  EXPECT_NE(clone.userkey().key(), tk.userkey().key());
  Ticket ticket;
  ASSERT_EQ(Open(clone, &ticket), 0);
  EXPECT_EQ(ticket.usercreds().gids_size(), 2);
  // An expired original cannot be cloned.
  AdvanceSeconds(1000);
  TicketAndKey short_lived = clone;
  EXPECT_EQ(s_->CloneTicketAndKey(fs::ServerKey, &short_lived, Security::MAX_EXPIRY_TIME,
                                  60, true, &clone),
            137);
}

TEST_F(TicketTest, ImpersonationMessages) {
  auto seal = [&](const fs::ImpersonationMsg &msg) {
    std::string plain = msg.SerializeAsString();
    std::string block(plain.size() + 32, '\0');
    int len = 0;
    EXPECT_EQ(s_->Encrypt(&server_key_, reinterpret_cast<const unsigned char *>(plain.data()),
                          int(plain.size()), reinterpret_cast<unsigned char *>(&block[0]),
                          int(block.size()), &len),
              0);
    return block;
  };
  fs::ImpersonationMsg msg, out;
  msg.set_uid(77);
  msg.set_expirytime(uint64_t(kStartSeconds));
  EXPECT_EQ(s_->DecryptImpersonationMsg(seal(msg), &out), 0);
  EXPECT_EQ(out.uid(), 77u);
  AdvanceSeconds(1);
  EXPECT_EQ(s_->DecryptImpersonationMsg(seal(msg), &out), 137);
  // A message that names no user is refused rather than read as uid 0.
  fs::ImpersonationMsg anonymous;
  anonymous.set_expirytime(Security::MAX_EXPIRY_TIME);
  EXPECT_EQ(s_->DecryptImpersonationMsg(seal(anonymous), &out), EINVAL);
  std::string tampered = seal(msg);
  tampered[20] ^= 1;
  EXPECT_EQ(s_->DecryptImpersonationMsg(tampered, &out), EIO);
  EXPECT_EQ(s_->DecryptImpersonationMsg(tampered, nullptr), EINVAL);
}

// The failure count is the process's: counted in a process of its own.
TEST_F(TicketTest, DecryptionFailuresAreRateLimited) {
  testing::InOwnProcess([&] {
    TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, nullptr);
    std::string blob = tk.encryptedticket();
    blob.back() = char(blob.back() ^ 1);
    auto fail = [&] {
      Ticket ticket;
      EXPECT_EQ(s_->DecryptTicket(reinterpret_cast<const unsigned char *>(blob.data()),
                                  int(blob.size()), &ticket, nullptr),
                EIO);
    };
    ::testing::internal::CaptureStderr();
    fail();
    std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("Unable to decrypt the ticket of type 1\n"), std::string::npos);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) fail();  // the 2nd to the 101st: nothing
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    fail();  // the 102nd
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(" hit 101 times\n"),
              std::string::npos);
    ::testing::internal::CaptureStderr();
    fail();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    AdvanceSeconds(61);
    ::testing::internal::CaptureStderr();
    fail();  // a minute later the count so far is printed
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(" hit 2 times\n"),
              std::string::npos);
  });
}

// A runner that plays the RPC thread of CPU slot 1: it runs the step on a
// thread of its own, posing as that slot.
bool RunOnFakeRpcThread(int, int rpc_slot, void (*fn)(void *), void *arg) {
  if (rpc_slot != 0) return false;
  std::thread([fn, arg] {
    PoseAsCpu rpc_thread(1);
    fn(arg);
  }).detach();
  return true;
}

TEST_F(TicketTest, AwaitedDecryptionRunsOnTheFirstRpcThread) {
  TicketOptionalParams params;
  params.blacklistable = true;
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, &params, 6300);
  const std::string &blob = tk.encryptedticket();
  Ticket ticket;
  // Without RPC threads it runs here; this thread has no blacklist table.
  EXPECT_EQ(s_->DecryptTicketAwait(reinterpret_cast<const unsigned char *>(blob.data()),
                                   int(blob.size()), &ticket, nullptr),
            0);
  unsigned uid = 6300;
  uint64_t time = Security::MAX_EXPIRY_TIME;
  {
    PoseAsCpu rpc_thread(1);
    s_->UpdateBlacklistedAe(&uid, &time, 1, false);
  }
  SetRunOnRpcThread(RunOnFakeRpcThread);
  EXPECT_EQ(s_->DecryptTicketAwait(reinterpret_cast<const unsigned char *>(blob.data()),
                                   int(blob.size()), &ticket, nullptr),
            128);
  SetRunOnRpcThread(nullptr);
  PoseAsCpu rpc_thread(1);
  s_->RemoveBlacklistedAe(&uid, 1);
}

TEST_F(TicketTest, AwaitedDecryptionOnTheRpcThreadStillChecksTheClientAddress) {
  const IpAddr listed[] = {IpAddr(0x0A000001u)};
  TicketOptionalParams params;
  params.addresses = listed;
  params.addressCount = 1;
  TicketAndKey tk = Generate(Security::MAX_EXPIRY_TIME, 0, &params);
  const std::string &blob = tk.encryptedticket();
  SetRunOnRpcThread(RunOnFakeRpcThread);
  struct Case {
    uint32_t client;
    int expected;
  };
  for (const Case &c : {Case{0x0A000001u, 0}, Case{0x0A000003u, 22}, Case{0u, 22}}) {
    const IpAddr client(c.client);
    Ticket ticket;
    EXPECT_EQ(s_->DecryptTicketAwait(reinterpret_cast<const unsigned char *>(blob.data()),
                                     int(blob.size()), &ticket, &client),
              c.expected)
        << std::hex << c.client;
  }
  SetRunOnRpcThread(nullptr);
}

TEST_F(TicketTest, GenerateFromTheStoreNeedsAKey) {
  TicketAndKey tk;
  EXPECT_EQ(s_->GenerateTicketAndKey(ServerKeyType(7), "a", 1, 1, nullptr, 0, 10, 0, nullptr,
                                     &tk),
            EINVAL);
  EXPECT_EQ(s_->GenerateTicketAndKey(fs::GrixKey, "a", 1, 1, nullptr, 0,
                                     Security::MAX_EXPIRY_TIME, 0, nullptr, &tk),
            0);
}

}  // namespace
}  // namespace tesk
