// Test support: the two thread users a request's credentials step meets,
// one whose groups the client knows and one it cannot resolve (no groups
// anywhere, so the step fails with 22 and nothing may be sent), and the
// check that a sent request carries the first one's identity.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common.pb.h"
#include "fs/client/thread_user.h"

namespace tesk::testing {

struct ThreadUserCase {
  const char *what;
  uint32_t uid;
  std::vector<uint32_t> groups;
  int error;  // of the credentials step
};

inline const std::vector<ThreadUserCase> &ThreadUserCases() {
  static const std::vector<ThreadUserCase> cases = {
      {"a thread user with its groups", 5150, {7007}, 0},
      {"a thread user the client cannot resolve", 4242424, {}, 22},
  };
  return cases;
}

// Makes `c` the calling thread's user (RestoreThreadLocalUserInfo(nullptr)
// undoes it).
inline void BecomeThreadUser(const ThreadUserCase &c) {
  SetThreadLocalUserInfo(c.uid, c.groups.data(), static_cast<int>(c.groups.size()), -1, nullptr,
                         0, 0);
}

inline void ExpectCredentialsOf(const ThreadUserCase &c, const fs::CredentialsMsg &sent) {
  EXPECT_EQ(sent.uid(), c.uid);
  EXPECT_EQ(std::vector<uint32_t>(sent.gids().begin(), sent.gids().end()), c.groups);
}

}  // namespace tesk::testing
