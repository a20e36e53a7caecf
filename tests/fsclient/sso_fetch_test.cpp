// The single sign-on ticket fetch against an HTTPS token endpoint (Python's
// http.server with a certificate the openssl program makes at test time),
// each test on its own loopback address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/errno_text.h"
#include "security/security.h"
#include "security/sso_ticket_fetch.h"
#include "support/tree_paths.h"

namespace tesk {
namespace testing_fs {
namespace {

// Runs the ticket fetch against a real HTTPS endpoint in a child process and checks the files it
// leaves: the ticket, the replaced token and the endpoint's log of requests. The fixture gives a
// test its own temporary folder, makes certificates, starts the endpoint and fills in a request
// pointing at that folder. StartServer must come before Request where the exchange is meant to
// succeed, since it sets the trust store the request carries. The log shows whether a token left
// the client at all. The last tests check the body, address and base64 helpers without a server.
const std::string kScripts = tesk::testing::SourceDir() + "/tests/fsclient/";

// A file that cannot be opened reads as empty text, so use Exists where a missing file and an
// empty one must be told apart.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// mode is set. The chmod makes the mode exact whatever the umask.
void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Uses lstat, so a link counts as present even when its target is missing.
bool Exists(const std::string &path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

class SsoFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sso_fetch_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    // Stopped first, so the endpoint is no longer writing into the folder while it is removed.
    StopServer();
    // dir_ is empty when mkdtemp failed in SetUp; TearDown still runs then and has nothing to
    // remove.
    if (!dir_.empty() && system(("rm -rf " + dir_).c_str()) != 0) ADD_FAILURE() << dir_;
  }

  // Makes the certificates and starts the endpoint at `address`:7443.
  void StartServer(const std::string &address, const std::string &mode, bool expired = false) {
    const std::string certs = dir_ + "/certs";
    // The result is not checked: a test that starts the endpoint twice finds the folder already
    // there.
    mkdir(certs.c_str(), 0700);
    ASSERT_EQ(system(("bash " + kScripts + "make_sso_certs.sh " + certs + " " + address +
                      (expired ? " expired" : ""))
                         .c_str()),
              0);
    // From here on Request hands out this authority; until then it names a file that the fixture
    // does not create.
    trust_ = certs + "/ca.pem";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    // The child's standard output becomes the pipe, through which the endpoint announces that it
    // is ready.
    if (server_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl("/usr/bin/python3", "python3", (kScripts + "sso_token_server.py").c_str(),
            address.c_str(), "7443", (certs + "/server.pem").c_str(),
            (certs + "/server.key").c_str(), mode.c_str(), (dir_ + "/requests").c_str(),
            static_cast<char *>(nullptr));
      // Reached only if execl failed. _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    // The parent's copy of the write end must be closed, or a child that dies early would leave
    // fgets waiting for ever instead of seeing end of file.
    close(out[1]);
    FILE *lines = fdopen(out[0], "r");
    char line[64] = {};
    // Blocks until the endpoint has printed its line, so a test does not connect too early.
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
    fclose(lines);
    ASSERT_STREQ(line, "ready\n");
  }

  void StopServer() {
    // Makes a second call harmless, as when TearDown follows an explicit stop. The check also
    // keeps kill from getting -1, which would signal all processes the user may signal.
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    // Waits until the process is gone, so the next StartServer can bind the same address.
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }

  // Rewrites clusters.conf on each call, so an earlier request that names this file sees the new
  // text as well.
  SsoFetchRequest Request(const std::string &clusters) {
    WriteFile(dir_ + "/clusters.conf", clusters);
    SsoFetchRequest request;
    request.tokenPath = dir_ + "/token";
    request.ticketPath = dir_ + "/ticket";
    request.clustersPath = dir_ + "/clusters.conf";
    request.trustStorePath = trust_.empty() ? dir_ + "/none.pem" : trust_;
    request.connectTimeoutMs = 3000;
    request.totalTimeoutMs = 10000;
    return request;
  }

  std::string dir_;
  std::string trust_;
  pid_t server_ = -1;
};

// The endpoint answers with a ticket made from the token it was sent and a new token with
// "-renewed" added, which lets the files show which token went to which cluster.
TEST_F(SsoFetchTest, TicketsOfEveryClusterAreWrittenAndTheTokenIsReplaced) {
  StartServer("127.0.5.1", "ok");
  WriteFile(dir_ + "/token", "abc\ndef\n");
  SsoFetchRequest request = Request(
      "first.cluster secure=true 127.0.5.1:7222\nsecond.cluster 127.0.5.1:7222\n");
  ASSERT_EQ(FetchTicketsFromJwt(request), 0);
  // Token lines are joined; the renewed token is what the next cluster sends.
  EXPECT_EQ(ReadAll(dir_ + "/requests"),
            "/login/token abcdef\n/login/token abcdef-renewed\n");
  EXPECT_EQ(ReadAll(dir_ + "/ticket"),
            "first.cluster TICKET-abcdef\nsecond.cluster TICKET-abcdef-renewed\n");
  // Two clusters mean two renewals, so the suffix appears twice; the last token received is the
  // one kept.
  EXPECT_EQ(ReadAll(dir_ + "/token"), "abcdef-renewed-renewed\n");
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "/ticket").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The fetch runs in this process, so a leftover working file would carry this pid in its name.
  EXPECT_FALSE(Exists(dir_ + "/ticket." + std::to_string(getpid())));
}

TEST_F(SsoFetchTest, RefusedTokenLeavesTheFilesAsTheyWere) {
  for (const char *mode : {"refuse", "forbidden"}) {
    StartServer("127.0.5.2", mode);
    WriteFile(dir_ + "/token", "tok\n");
    WriteFile(dir_ + "/ticket", "old line\n");
    EXPECT_EQ(FetchTicketsFromJwt(Request("c1 127.0.5.2:7222\n")), -1) << mode;
    EXPECT_EQ(ReadAll(dir_ + "/ticket"), "old line\n") << mode;
    EXPECT_EQ(ReadAll(dir_ + "/token"), "tok\n") << mode;
    // One logged request shows that the token reached the endpoint, so the failure is its refusal
    // and not a broken connection.
    EXPECT_EQ(ReadAll(dir_ + "/requests"), "/login/token tok\n") << mode;
    StopServer();
    // The second mode uses the same folder and must be compared with its own requests alone.
    unlink((dir_ + "/requests").c_str());
  }
}

TEST_F(SsoFetchTest, ADownServerFailsWithinTheTimeOutsAndTheNextHostIsTried) {
  StartServer("127.0.5.3", "ticket-only");
  WriteFile(dir_ + "/token", "tok\n");
  const auto start = std::chrono::steady_clock::now();
  // The first host has nothing listening; the second answers.
  ASSERT_EQ(FetchTicketsFromJwt(Request("c1 127.0.5.13:7222 127.0.5.3:7222\n")), 0);
  EXPECT_EQ(ReadAll(dir_ + "/ticket"), "c1 TICKET-tok\n");
  EXPECT_EQ(ReadAll(dir_ + "/token"), "tok\n");  // no new token in the reply
  StopServer();
  // The trust store set by StartServer is still in place, so what fails here is the connection to
  // the stopped endpoint.
  EXPECT_EQ(FetchTicketsFromJwt(Request("c1 127.0.5.3:7222\n")), -1);
  // The two fetches try three hosts between them, and three total time-outs of 10 seconds make the
  // 30 allowed. The steady clock is not disturbed by changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SsoFetchTest, AnExpiredServerCertificateIsRefusedBeforeTheTokenIsSent) {
  StartServer("127.0.5.4", "ok", true);
  WriteFile(dir_ + "/token", "secret\n");
  EXPECT_EQ(FetchTicketsFromJwt(Request("c1 127.0.5.4:7222\n")), -1);
  // The endpoint runs in the mode that grants tickets, so the missing log means the client ended
  // the handshake before sending anything.
  EXPECT_FALSE(Exists(dir_ + "/requests"));
  EXPECT_FALSE(Exists(dir_ + "/ticket"));
}

// Each row has one link and one ordinary path, so a refusal can be put down to that link.
TEST_F(SsoFetchTest, TokenAndTicketFilesAreNeverReachedThroughLinks) {
  StartServer("127.0.5.5", "ok");
  WriteFile(dir_ + "/real-token", "tok\n");
  WriteFile(dir_ + "/elsewhere", "not a ticket\n");
  struct Case {
    const char *what;
    std::string token;
    std::string ticket;
  } cases[] = {
      {"token through a link", "link-token", "ticket"},
      {"ticket through a link", "real-token", "link-ticket"},
  };
  ASSERT_EQ(symlink((dir_ + "/real-token").c_str(), (dir_ + "/link-token").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/link-ticket").c_str()), 0);
  for (const Case &c : cases) {
    SsoFetchRequest request = Request("c1 127.0.5.5:7222\n");
    request.tokenPath = dir_ + "/" + c.token;
    request.ticketPath = dir_ + "/" + c.ticket;
    EXPECT_EQ(FetchTicketsFromJwt(request), -1) << c.what;
  }
  EXPECT_EQ(ReadAll(dir_ + "/elsewhere"), "not a ticket\n");
  // Even the row with the linked ticket file sends nothing: the refusal comes before the token is
  // used.
  EXPECT_FALSE(Exists(dir_ + "/requests"));
}

// 127.0.0.1:7443 for the life of this object: the token endpoint of the
// single sign-on program's test (tests/assembly) listens there too, and
// the two take turns.
class LoopbackPortTurn {
 public:
  // The lock belongs to the open file, which a forked child shares; O_CLOEXEC drops the endpoint's
  // copy at exec, so the endpoint cannot hold the turn on its own. flock waits here until the
  // other holder is done.
  LoopbackPortTurn()
      : fd_(open("/tmp/tesk-loopback-7443.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd_, 0);
    if (fd_ >= 0) {
      EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
  }
  ~LoopbackPortTurn() {
    // Closing the last descriptor gives up the lock. The file itself stays, since removing it
    // could let two processes lock different files under one name.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  LoopbackPortTurn(const LoopbackPortTurn &) = delete;
  LoopbackPortTurn &operator=(const LoopbackPortTurn &) = delete;

 private:
  const int fd_;
};

// The fetch reads the clusters file for addresses only: options are not
// applied (nor refused), names are not resolved, the port is always 7443.
TEST_F(SsoFetchTest, TheClustersFileGivesAddressesOnly) {
  // Taken before anything binds the port and held to the end of the test, after the listener is
  // closed.
  LoopbackPortTurn turn;
  StartServer("127.0.5.6", "ticket-only");
  WriteFile(dir_ + "/token", "tok\n");
  // A listener where the name "localhost" leads: a resolved name would
  // connect there first.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  // Lets the bind succeed while old connections on this port are still in TIME_WAIT.
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local {};
  local.sin_family = AF_INET;
  local.sin_port = htons(7443);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // "secure=maybe" would make the cluster reader refuse the line.
  ASSERT_EQ(FetchTicketsFromJwt(Request("sso.addresses secure=maybe localhost:7222 "
                                        "127.0.5.6:5660\n")),
            0);
  // The listener is non-blocking, so accept fails at once when nobody has connected instead of
  // waiting.
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the name was resolved and asked";
  close(listener);
  EXPECT_EQ(ReadAll(dir_ + "/ticket"), "sso.addresses TICKET-tok\n");
  EXPECT_EQ(ReadAll(dir_ + "/requests"), "/login/token tok\n");
  char value[16] = {};
  fs::Security *security = fs::Security::GetSecurityInstance();
  security->SetParsingDone();
  ASSERT_EQ(security->GetClusterOption("sso.addresses", "secure", value, sizeof value), 0);
  EXPECT_STREQ(value, "true") << "the cluster's options are not the fetch's to set";
}

TEST_F(SsoFetchTest, FailuresBeforeAnyExchangeAreTold) {
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )";
  struct Case {
    const char *what;
    // Runs after the default request is built, so a row can create the token file or redirect one
    // path.
    std::function<void(SsoFetchRequest *)> setUp;
    std::string pattern;  // of what goes to standard error
    int result;
  } cases[] = {
      {"no token file", [](SsoFetchRequest *) {},
       stamp + "unable to write to " + dir_ + "/token errno 2\n", -1},
      {"a refresh token that cannot be read",
       [&](SsoFetchRequest *request) {
         WriteFile(dir_ + "/token", "tok\n");
         request->refreshTokenPath = dir_ + "/no-refresh";
       },
       stamp + "unable to read refreshToken " + dir_ + "/no-refresh \n(.|\n)*", -1},
      {"no clusters file",
       [&](SsoFetchRequest *request) {
         WriteFile(dir_ + "/token", "tok\n");
         request->clustersPath = dir_ + "/no-clusters";
       },
       "error opening " + dir_ + "/no-clusters, err=" + ErrnoToString(2) + "\n", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier rows may have written a token, and the first row depends on there being none.
    unlink((dir_ + "/token").c_str());
    SsoFetchRequest request = Request("c1 127.0.5.7:7222\n");
    c.setUp(&request);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FetchTicketsFromJwt(request), c.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // regex_match needs the whole output to fit. The refresh-token pattern ends in (.|\n)* so that
    // further lines may follow, as a dot alone does not match a line break.
    EXPECT_TRUE(std::regex_match(err, std::regex(c.pattern))) << err;
    EXPECT_FALSE(Exists(dir_ + "/ticket"));
  }
}

// A reply body that cannot be kept ends the transfer (0 taken), with its
// line, and leaves the body as it was.
TEST(SsoHttpBodyTest, ABodyThatCannotGrowEndsTheTransfer) {
  std::string body = "abc";
  char data[4] = "def";
  EXPECT_EQ(AppendHttpBody(data, 1, 3, &body), 3u);
  EXPECT_EQ(body, "abcdef");
  ::testing::internal::CaptureStderr();
  // The size asked for is far beyond the four bytes in data, so it must be refused before anything
  // is copied. Six bytes already held plus max_size() cannot fit in a string.
  EXPECT_EQ(AppendHttpBody(data, 1, body.max_size(), &body), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "not enough memory (realloc returned NULL)\n");
  EXPECT_EQ(body, "abcdef");
  char text[16];
  // The highest byte comes first: 0x0a, 0x0b, 0x0c, 0x0d give 10, 11, 12, 13. Sixteen characters
  // hold the longest address, 15 plus the terminator.
  FormatIpv4(text, 0x0a0b0c0d);
  EXPECT_STREQ(text, "10.11.12.13");
}

// The rows cover two, one and no padding signs. The last has a zero byte, hence its explicit
// length; its bits split into 63, 48, 0 and 16, which are "/wAQ".
TEST(SsoBase64Test, AgreesWithTheStandardAlphabetAndRefusesBadLengths) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
               {std::string("\xff\x00\x10", 3), "/wAQ"}};
  for (const Case &c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(c.text, &decoded)) << c.text;
    EXPECT_EQ(decoded, c.bytes) << c.text;
  }
  std::string decoded;
  // Three characters are not a multiple of four, so the text is refused rather than read as if its
  // padding had been left off.
  EXPECT_FALSE(Base64Decode("Zm9", &decoded));
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
