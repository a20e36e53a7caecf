// The client-debug program answers loopback peers authenticated as the
// client's own user only, and answers requests it cannot parse with 22.
#include <gtest/gtest.h>

#include "clientdebug.pb.h"
#include "fake_locations.h"
#include "fs/client/client_debug.h"
#include "security.pb.h"

namespace tesk {
namespace testing_fs {
namespace {

// Keeps each procedure and value that reaches the seam, so a test can tell a request that was
// refused from one that was handed on.
class DebugLocations : public FakeLocations {
 public:
  // The answer is a GetCidInfoResponse whichever procedure asked, while StatusOf reads it as a
  // ClientDebugResponse. That works only as long as both messages carry their status in the same
  // field.
  std::string DebugAnswer(uint16_t procedure, int64_t value) override {
    asked.emplace_back(procedure, value);
    fs::GetCidInfoResponse reply;
    reply.set_status(status);
    reply.set_cid(static_cast<uint32_t>(value));
    return reply.SerializeAsString();
  }
  std::vector<std::pair<uint16_t, int64_t>> asked;
  int32_t status = 0;  // what the seam answers
};

// Reads the status out of an answer of any procedure. A reply that does not parse marks the test
// as failed but does not end it, so the remaining table rows still run.
int32_t StatusOf(const std::string &reply) {
  fs::ClientDebugResponse parsed;
  EXPECT_TRUE(parsed.ParseFromString(reply));
  return parsed.status();
}

// The caller's own user is 500 in each row. The first row passes, and each of the next four spoils
// one condition: the ticket's user, the ticket itself, the peer address or the request bytes.
TEST(ClientDebugTest, OnlyLoopbackPeersOfTheSameUserAreAnswered) {
  fs::GetCidInfoRequest cidInfo;
  cidInfo.set_cid(2049);
  const std::string good = cidInfo.SerializeAsString();
  struct Case {
    const char *what;
    uint32_t peer;
    bool ticket;
    uint32_t ticketUid;
    uint16_t procedure;
    std::string request;
    int32_t status;
    // The status alone cannot show who answered, because the seam also answers 0 by default. In
    // the last row, status 0 with a count of 0 shows that the program answered by itself.
    size_t asked;  // requests that reached the seam
  } cases[] = {
      {"same user on loopback", 0x7f000001, true, 500, fs::CidInfoProc, good, 0, 1},
      {"another user", 0x7f000001, true, 501, fs::CidInfoProc, good, 13, 0},
      {"no ticket", 0x7f000001, false, 0, fs::CidInfoProc, good, 13, 0},
      {"remote peer", 0x0a000001, true, 500, fs::CidInfoProc, good, 13, 0},
      {"request that does not parse", 0x7f000001, true, 500, fs::CidInfoProc,
       std::string("\x08\xff", 2), 22, 0},
      {"work areas in flight, answered without the seam", 0x7f000001, true, 500,
       fs::GetClientAsyncWAsProc, "", 0, 0},
  };
  for (const Case &c : cases) {
    DebugLocations locations;
    fs::Ticket ticket;
    ticket.mutable_usercreds()->set_uid(c.ticketUid);
    // A row without a ticket passes a null pointer, so it tests a missing ticket and not a ticket
    // of user 0.
    const std::string reply = ClientDebugAnswer(IpAddr(c.peer), c.ticket ? &ticket : nullptr,
                                                500, c.procedure, c.request, &locations);
    EXPECT_EQ(StatusOf(reply), c.status) << c.what;
    EXPECT_EQ(locations.asked.size(), c.asked) << c.what;
  }
}

// The four values differ, so a value read from the wrong request or passed under the wrong
// procedure shows up in the list.
TEST(ClientDebugTest, EachProcedureHandsItsValueToTheSeam) {
  fs::CidCacheRefreshRequest refresh;
  refresh.set_cid(7);
  fs::ServerInvalidRequest invalid;
  invalid.set_serverindex(3);
  fs::GetGrixInfoRequest grix;
  // A negative row checks that the sign survives the way to the 64-bit value: passed through an
  // unsigned 32-bit type it would arrive as 4294967294.
  grix.set_row(-2);
  fs::GetCidInfoRequest info;
  info.set_cid(9);
  DebugLocations locations;
  locations.status = 2;  // the seam holds no such entry
  fs::Ticket ticket;
  ticket.mutable_usercreds()->set_uid(0);
  const IpAddr loopback(0x7f000001);
  // Every answer is the seam's, its status included.
  struct Case {
    uint16_t procedure;
    std::string request;
    int32_t status;
  } cases[] = {
      {fs::CidCacheRefreshProc, refresh.SerializeAsString(), 2},
      {fs::ServerInvalidProc, invalid.SerializeAsString(), 2},
      {fs::GrixInfoProc, grix.SerializeAsString(), 2},
      {fs::CidInfoProc, info.SerializeAsString(), 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(StatusOf(ClientDebugAnswer(loopback, &ticket, 0, c.procedure, c.request, &locations)),
              c.status)
        << c.procedure;
  }
  const std::vector<std::pair<uint16_t, int64_t>> expected = {
      {fs::CidCacheRefreshProc, 7}, {fs::ServerInvalidProc, 3}, {fs::GrixInfoProc, -2},
      {fs::CidInfoProc, 9}};
  // Comparing the whole list also proves the order and that each request reached the seam exactly
  // once.
  EXPECT_EQ(locations.asked, expected);
  // A seam that keeps nothing of the kind answers 38.
  FakeLocations plain;
  EXPECT_EQ(StatusOf(ClientDebugAnswer(loopback, &ticket, 0, fs::CidInfoProc, "", &plain)), 38);
}

// The procedure that needs no seam is in the table too: it still parses its request and refuses a
// bad one with 22.
TEST(ClientDebugTest, ARequestThatDoesNotParseSaysWhichProcedureItWas) {
  struct Case {
    uint16_t procedure;
    const char *line;
  } cases[] = {
      {fs::CidInfoProc, "ClientDebug: Unable to parse GetCidInfoProc request\n"},
      {fs::CidCacheRefreshProc, "ClientDebug: Unable to parse CidCacheRefreshProc request\n"},
      {fs::ServerInvalidProc, "ClientDebug: Unable to parse ServerInvalidProc request\n"},
      {fs::GrixInfoProc, "ClientDebug: Unable to parse GetGrixInfoProc request\n"},
      {fs::GetClientAsyncWAsProc, "ClientDebug: Unable to parse GetClientAsyncWAsProc request\n"},
  };
  const IpAddr loopback(0x7f000001);
  fs::Ticket ticket;
  ticket.mutable_usercreds()->set_uid(500);
  for (const Case &c : cases) {
    DebugLocations locations;
    ::testing::internal::CaptureStderr();
    const std::string reply = ClientDebugAnswer(loopback, &ticket, 500, c.procedure,
                                                std::string("\x08\xff", 2), &locations);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(StatusOf(reply), 22) << c.line;
    // Searches for the line instead of comparing the whole text, so a prefix or other trace lines
    // do not matter.
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_TRUE(locations.asked.empty()) << c.line;
  }
}

// The value is read as a number as atoi reads it: blanks, a sign, then the
// digits up to the first other character.
TEST(ClientDebugTest, TheEnvironmentSwitchTakesTheNumberOne) {
  // "01" and "1x" both read as 1 and enable the program, "11" reads as eleven and does not, and
  // "yes" has no digits and counts as 0. The null pointer is what getenv returns for an unset
  // variable.
  struct Case {
    const char *value;
    bool enabled;
  } cases[] = {{"1", true},    {"01", true},   {" 1", true},  {"1 ", true},   {"+1", true},
               {"1x", true},   {"yes", false}, {"0", false},  {"11", false},  {"-1", false},
               {"x1", false},  {"", false},    {nullptr, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(ClientDebugEnabled(c.value), c.enabled) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
