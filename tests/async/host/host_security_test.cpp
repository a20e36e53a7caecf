// The security start of an embedding host (operation table slot 0) over a
// clusters file and ticket files in a fresh install folder: which ticket
// file it reads, and which key it installs as the server's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "async/host/async_ops_table.h"
#include "async/host/host_bootstrap.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "testcluster/cluster_folder.h"
#include "testcluster/model.h"

namespace tesk {
namespace {

using InitFn = int (*)(bool);
using Tickets = std::vector<std::pair<std::string, fs::TicketAndKey>>;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char *name_;
  std::string old_;
  bool had_ = false;
};

fs::Security *Sec() { return fs::Security::GetSecurityInstance(); }

fs::Key MarkerKey(char fill) {
  fs::Key key;
  key.set_key(std::string(32, fill));
  return key;
}

// Installs marker keys that a run which changes no key leaves in place.
void InstallMarkers() {
  const fs::Key server = MarkerKey('s'), utility = MarkerKey('u');
  ASSERT_EQ(Sec()->SetKey(fs::ServerKey, &server), 0);
  ASSERT_EQ(Sec()->SetKey(fs::KrellUtilKey, &utility), 0);
}

std::string InstalledKey(fs::ServerKeyType type) {
  fs::Key key;
  return Sec()->GetKey(type, &key) == 0 ? key.key() : std::string();
}

// An install folder as TESK_HOME, the user's ticket file where the
// library looks for it, and tickets minted by a cluster of its own (each
// folder names its cluster anew: the options of a name are set once).
class HostSecurityFolder {
 public:
  explicit HostSecurityFolder(bool secure)
      : name_("hostsec" + std::to_string(++serial_) + ".test") {
    EXPECT_EQ(folder_.Create(), 0);
    home_.reset(new ScopedEnv("TESK_HOME", folder_.home()));
    ticket_file_.reset(new ScopedEnv("TESK_TICKETFILE_LOCATION", folder_.TicketFilePath("svc")));
    model_.AddUser({"svc", 2000, {2000}, false});
    line_.name = name_;
    line_.secure = secure;
    line_.hosts = {"127.0.0.1:7222"};
  }

  int WriteClustersFile() { return folder_.WriteClustersFile({line_}); }
  fs::TicketAndKey Mint(fs::ServerKeyType type) {
    fs::TicketAndKey ticket;
    EXPECT_EQ(model_.MintTicket("svc", type, 4102444800ULL, &ticket), 0);
    return ticket;
  }
  int WriteUserTickets(const Tickets &tickets) { return folder_.WriteTicketFile("svc", tickets); }
  int WriteServerTickets(const Tickets &tickets) { return folder_.WriteServerTicketFile(tickets); }
  testcluster::ClusterFolder &folder() { return folder_; }
  const std::string &name() const { return name_; }

 private:
  static int serial_;
  std::string name_;
  testcluster::ClusterFolder folder_;
  std::unique_ptr<ScopedEnv> home_, ticket_file_;
  testcluster::Model model_;
  testcluster::ClusterLine line_;
};

int HostSecurityFolder::serial_ = 0;

InitFn Init() { return reinterpret_cast<InitFn>(AsyncOpsTable[kSlotInitDefaultClusterSecurity]); }

TEST(HostSecurityTest, WithoutADefaultClusterTheAnswerIs2) {
  struct Case {
    const char *what;
    const char *text;  // null: no clusters file at all
  } cases[] = {{"no file", nullptr}, {"empty file", ""}, {"comments only", "# none\n\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostSecurityFolder folder(true);
    if (c.text) {
      FILE *file = std::fopen(folder.folder().ClustersFilePath().c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(c.text, file);
      std::fclose(file);
    }
    EXPECT_EQ(Init()(true), ENOENT);
    EXPECT_EQ(Init()(false), ENOENT);
  }
}

TEST(HostSecurityTest, ANonSecureClusterIsNamedAndNoKeyChanges) {
  HostSecurityFolder folder(false);
  ASSERT_EQ(folder.WriteClustersFile(), 0);
  InstallMarkers();
  for (const bool server_ticket : {false, true}) {
    EXPECT_EQ(Init()(server_ticket), 0);
    EXPECT_EQ(HostDefaultCluster(), folder.name());
    EXPECT_EQ(InstalledKey(fs::ServerKey), MarkerKey('s').key());
    EXPECT_EQ(InstalledKey(fs::KrellUtilKey), MarkerKey('u').key());
  }
}

// A user ticket file and a server ticket file with different tickets of
// the cluster: the flag picks the file whose ServerKey ticket gives the key.
TEST(HostSecurityTest, TheFlagPicksTheTicketFileWhoseKeyIsInstalled) {
  for (const bool server_ticket : {false, true}) {
    SCOPED_TRACE(server_ticket);
    HostSecurityFolder folder(true);
    ASSERT_EQ(folder.WriteClustersFile(), 0);
    const fs::TicketAndKey user = folder.Mint(fs::ServerKey);
    const fs::TicketAndKey server = folder.Mint(fs::ServerKey);
    const fs::TicketAndKey grix = folder.Mint(fs::GrixKey);
    ASSERT_NE(user.userkey().key(), server.userkey().key());
    ASSERT_EQ(folder.WriteUserTickets({{folder.name(), user}}), 0);
    ASSERT_EQ(folder.WriteServerTickets({{folder.name(), grix}, {folder.name(), server}}), 0);

    ASSERT_EQ(Init()(server_ticket), 0);
    const std::string expected = (server_ticket ? server : user).userkey().key();
    EXPECT_EQ(InstalledKey(fs::ServerKey), expected);
    EXPECT_EQ(InstalledKey(fs::KrellUtilKey), expected);
    EXPECT_EQ(HostDefaultCluster(), folder.name());
    // Only the server ticket file yields the file-server utility ticket.
    fs::TicketAndKey utility;
    EXPECT_EQ(
        Sec()->GetTicketAndKeyForCluster(fs::KrellUtilKey, folder.name().c_str(), &utility) == 0,
        server_ticket);
  }
}

TEST(HostSecurityTest, MissingTicketsAndKeysAreReportedAndInstallNothing) {
  struct Case {
    const char *what;
    bool server_ticket;
    bool user_file;    // the user's ticket file holds a ServerKey ticket
    bool server_file;  // the server ticket file holds a GrixKey ticket
    bool keyless;      // the ServerKey ticket carries no key
    int expected;
  } cases[] = {
      {"no user ticket file", false, false, true, false, ENOENT},
      {"no server ticket file", true, true, false, false, -1},
      {"no ServerKey ticket in the server ticket file", true, true, true, false, ENOENT},
      {"a ticket without key", false, true, false, true, ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostSecurityFolder folder(true);
    ASSERT_EQ(folder.WriteClustersFile(), 0);
    fs::TicketAndKey ticket = folder.Mint(fs::ServerKey);
    if (c.keyless) ticket.clear_userkey();
    if (c.user_file) {
      ASSERT_EQ(folder.WriteUserTickets({{folder.name(), ticket}}), 0);
    }
    if (c.server_file) {
      ASSERT_EQ(folder.WriteServerTickets({{folder.name(), folder.Mint(fs::GrixKey)}}), 0);
    }
    InstallMarkers();
    EXPECT_EQ(Init()(c.server_ticket), c.expected);
    EXPECT_EQ(InstalledKey(fs::ServerKey), MarkerKey('s').key());
    if (!c.server_ticket) {
      EXPECT_EQ(InstalledKey(fs::KrellUtilKey), MarkerKey('u').key());
    }
  }
}

// Bindings the host asks for carry the default cluster's name: on a
// secure cluster they are secure.
TEST(HostSecurityTest, BindingsForAddressesAreNamedWithTheDefaultCluster) {
  HostSecurityFolder folder(true);
  ASSERT_EQ(folder.WriteClustersFile(), 0);
  ASSERT_EQ(folder.WriteUserTickets({{folder.name(), folder.Mint(fs::ServerKey)}}), 0);
  ASSERT_EQ(Init()(false), 0);
  const IpAddr address(0x7f000063);  // 127.0.0.99
  RpcBinding *binding = GetBindingForAddresses(nullptr, nullptr, &address, 1, 40199, 0);
  ASSERT_NE(binding, nullptr);
  EXPECT_TRUE(binding->secure());
}

}  // namespace
}  // namespace tesk
