/*
 * Checks the authentication exchange from both ends: who must rotate the session key, how a reply
 * is filled in from a request, and how the client judges that reply. The last case fixes the order
 * in which two session keys are compared.
 */
#include <gtest/gtest.h>

#include "wire/authentication.h"

#include <functional>

namespace tesk {
namespace {

// The side with the higher id rotates. The server, here with id 5, also does so when the ids are
// equal or the peer sent none.
TEST(Authentication, RotationDuty) {
  fs::AuthenticationReq request;
  request.set_challenge(1);
  EXPECT_TRUE(ServerRotatesSessionKey(5, request));  // no peer id
  request.set_peerid(5);
  EXPECT_TRUE(ServerRotatesSessionKey(5, request));  // equal ids
  request.set_peerid(6);
  EXPECT_FALSE(ServerRotatesSessionKey(5, request));
  request.set_peerid(4);
  EXPECT_TRUE(ServerRotatesSessionKey(5, request));
}

TEST(Authentication, ReplyChecks) {
  fs::AuthenticationReq request;
  // The expected response is the challenge plus one. This is the largest challenge for which that
  // sum does not wrap to 0.
  request.set_challenge(UINT64_MAX - 1);
  fs::Key key;
  key.set_key(std::string(32, 'k'));
  fs::AuthenticationResp good;
  FillAuthenticationResp(request, true, key, &good);
  EXPECT_EQ(good.challengeresponse(), UINT64_MAX);
  EXPECT_FALSE(good.clientrotateskey());

  // Each row alters one thing in a copy of the good reply. A missing rotation flag means that the
  // client rotates, whereas a missing status, response or key is EINVAL. A nonzero status is
  // handed back as the result, and a response equal to the challenge is EACCES.
  const struct {
    const char *what;
    std::function<void(fs::AuthenticationResp *)> change;
    int result;
    bool client_rotates;
  } cases[] = {
      {"accepted", [](fs::AuthenticationResp *) {}, 0, false},
      {"no rotation flag", [](fs::AuthenticationResp *r) { r->clear_clientrotateskey(); }, 0, true},
      {"client rotates", [](fs::AuthenticationResp *r) { r->set_clientrotateskey(true); }, 0, true},
      {"status", [](fs::AuthenticationResp *r) { r->set_status(5); }, 5, false},
      {"no status", [](fs::AuthenticationResp *r) { r->clear_status(); }, EINVAL, false},
      {"no response", [](fs::AuthenticationResp *r) { r->clear_challengeresponse(); }, EINVAL,
       false},
      {"no key", [](fs::AuthenticationResp *r) { r->clear_sessionkey(); }, EINVAL, false},
      {"echoed challenge",
       [&](fs::AuthenticationResp *r) { r->set_challengeresponse(request.challenge()); }, EACCES,
       false},
  };
  for (const auto &c : cases) {
    fs::AuthenticationResp reply = good;
    c.change(&reply);
    bool client_rotates = false;
    EXPECT_EQ(CheckAuthenticationResp(request.challenge(), reply, &client_rotates),
              c.result) << c.what;
    EXPECT_EQ(client_rotates, c.client_rotates) << c.what;
  }
}

// Length decides first, so "zz" sorts before "aaa"; only keys of equal length are compared byte by
// byte.
TEST(Authentication, SessionKeyOrder) {
  EXPECT_LT(CompareSessionKeys("zz", "aaa"), 0);
  EXPECT_GT(CompareSessionKeys("aaa", "zz"), 0);
  // Bytes compare as unsigned: as signed chars 0x80 would be -128 and sort before 0x7f. The
  // explicit lengths matter for "\x00", which would otherwise give an empty string.
  EXPECT_LT(CompareSessionKeys(std::string("\x01\x7f", 2), std::string("\x01\x80", 2)), 0);
  EXPECT_GT(CompareSessionKeys(std::string("\xff", 1), std::string("\x00", 1)), 0);
  EXPECT_EQ(CompareSessionKeys("abc", "abc"), 0);
  EXPECT_EQ(CompareSessionKeys("", ""), 0);
}

}  // namespace
}  // namespace tesk
