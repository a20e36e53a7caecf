// Object-store accounts and buckets against the simulated cluster: the
// location server's object-store program, its bucket-location and volume
// procedures, the host-stats volume commands, the file servers' bucket
// create-finish and the table servers. Through the file-system client, and
// through slots 22 to 25 of the asynchronous API as an embedding host
// calls them. Each test uses a domain of its own: the cluster lives as
// long as the suite.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "admin/object_store_admin.h"
#include "async/host/async_ops_table.h"
#include "clustermetrics.pb.h"
#include "fenn_async_fixture.h"
#include "grixs3server.pb.h"
#include "rpc/address/ip_addr.h"
#include "support/lines_with.h"
#include "support/protoc_tool.h"
#include "support/thread_user_cases.h"
#include "support/trace_capture.h"
#include "testcluster/programs/host_stats.h"
#include "testcluster/programs/objstore.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

using testcluster::ObjectStoreModel;
using testcluster::Outcome;
using testcluster::SimAccount;
using testcluster::SimBucket;
using testcluster::SimObjectVolume;

// Procedure numbers are only meaningful together with a program. The value 3 is both
// kExecuteCommand under kHostStats and kBucketLookup under kObjStore, so counting or scripting
// with the wrong program watches a different call without any compile error. kBucketLocation goes
// with kGrix, and kCreateFinish with program 28, which the tests write as a bare number.
constexpr int32_t kObjStore = 6001;
constexpr int32_t kGrix = 2345;
constexpr int32_t kHostStats = 33;
constexpr uint16_t kExecuteCommand = 3;
constexpr uint16_t kCreateInit = 41, kCreateConfirm = 42, kRemoveConfirm = 47;
constexpr uint16_t kBucketLocation = 313;
constexpr uint16_t kBucketRemove = 2, kBucketLookup = 3;
constexpr uint16_t kCreateFinish = 404;
// The type TypeAt reports for a table; directories show up as 2 in the same checks, and 0 stands
// for a failed lookup.
constexpr uint32_t kTableType = 5;
constexpr size_t kScratch = 5120;

// The name expected for an account's own volume. For id 7 it is
// tesk.s3.internal.objectstore.account.7, and it must match the text after -name in the volume
// commands exactly.
std::string AccountVolume(int32_t id) {
  return "tesk.s3.internal.objectstore.account." + std::to_string(id);
}
// The path expected for an account's volume: domain d1 and id 7 give
// /var/objstore/domains/d1/accounts/7. The domain is a path component here, which is why a domain
// holding a slash or equal to ".." matters to the creation tests.
std::string AccountPath(const std::string &domain, int32_t id) {
  return "/var/objstore/domains/" + domain + "/accounts/" + std::to_string(id);
}

// One object-store operation started through its slot of the library's
// operation table, as an embedding host starts it: the error its
// completion got and the error text it could read then.
struct SlotRun {
  // Set by the first completion and read through Wait. A promise hands out its future once, so
  // Wait can be called once for each SlotRun.
  std::promise<int32_t> done;
  // The slot receives the address of this pointer and may set it. Done copies the characters into
  // text while the completion runs, so the tests read the copy and do not depend on how long the
  // library keeps its buffer.
  char *errorText = nullptr;
  std::string text;
  // Counts completions. Setting a promise twice throws, so only the first completion sets it; a
  // further one shows up here as a value above 1, which the slot test checks at its end.
  std::atomic<int> deliveries{0};

  // The text is copied and the delivery counted before the promise is set. Setting the promise is
  // what lets Wait return, so a test that has waited can read both without a lock. The SlotRun is
  // a local of the test, so the test must wait before it goes out of scope.
  static void Done(void *data, int32_t error) {
    auto *run = static_cast<SlotRun *>(data);
    if (run->errorText != nullptr) run->text = run->errorText;
    if (run->deliveries.fetch_add(1) == 0) run->done.set_value(error);
  }
  int32_t Wait() { return done.get_future().get(); }
};

// Casts a table entry to the signature the caller names. The compiler cannot check that the
// signature belongs to the slot, so the aliases below have to agree with the library's functions
// in argument order and width.
template <typename F>
F Slot(int slot) {
  return reinterpret_cast<F>(AsyncOpsTable[slot]);
}
using CreateBucketSlot = int (*)(AsyncClient *, const char *, const char *, const char *,
                                 const char *, int32_t, int32_t, void *, void *, char **,
                                 WorkItemCallback, void *);
using NamedSlot = int (*)(AsyncClient *, const char *, const char *, char **, WorkItemCallback,
                          void *);
using CreateAccountSlot = int (*)(AsyncClient *, const char *, const char *, const uint8_t *,
                                  uint32_t, char **, WorkItemCallback, void *);

// The host-stats service answers on its usual port, on a loopback address
// of this process's own: a binding to an address and port outlives the
// cluster of one suite, and test processes run side by side.
std::string HostStatsAddress() {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127.9." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid % 250 + 1);
}

// Adds one host-stats node to the base suite's cluster and points the client at it. The node, the
// store and the request records are shared by the tests of the suite, so a test takes a count
// before a step and compares the difference afterwards. Volume properties are the one piece of
// state put back before each test.
class ObjectStoreTest : public FennAsyncTest {
 protected:
  static void SetUpTestSuite() {
    // The base set-up has to come first: the node's configuration and the pointers captured below
    // are taken from cluster_.
    FennAsyncTest::SetUpTestSuite();
    testcluster::NodeConfig config;
    config.name = "hoststats";
    config.address = HostStatsAddress();
    config.cluster_name = cluster_->options().name;
    host_stats_ = new testcluster::Node(config, &cluster_->switchboard(), &cluster_->model());
    ObjectStoreModel *store = &testcluster::ObjectStoreOf(*cluster_);
    testcluster::FsNamespace *names = &cluster_->fs_namespace();
    const testcluster::GrixModel *grix = &cluster_->grix();
    // Volume commands are served from the same store and namespace that the tests inspect. That is
    // how a command sent by the client becomes visible through FindVolume and TypeAt without the
    // test touching the model.
    host_stats_->AddProgram(std::make_unique<testcluster::ExtendedProgram>(
        std::make_unique<testcluster::HostStatsProgram>(),
        [store, names, grix](uint16_t procedure, const std::string &request,
                             testcluster::Answer *answer) {
          return testcluster::ServeVolumeCommand(store, names, grix, procedure, request, answer);
        }));
    // A failed ASSERT returns from this function, so if the node does not start the client is not
    // given its address.
    ASSERT_EQ(host_stats_->Start(FennClient::kHostStatsPort), 0);
    IpAddr address;
    ASSERT_TRUE(address.Parse(config.address.c_str(), true));
    // One group holding one address. With a single server known, one refused command exhausts the
    // list, and the tests rely on that when they expect -1 after scripting just one refusal.
    client_->SetHostStatsServers({{address}});
  }
  static void TearDownTestSuite() {
    FennAsyncTest::TearDownTestSuite();
    delete host_stats_;
    host_stats_ = nullptr;
  }
  // One test takes the properties away altogether, and the exact command texts contain
  // "-replication 3", so every test starts from the same defaults.
  void SetUp() override { store().SetVolumeProperties(DefaultProperties()); }
  static testcluster::Node *host_stats_;

  static fs::grix::AeObjectStoreProperties DefaultProperties() {
    fs::grix::AeObjectStoreProperties properties;
    properties.set_replication(3);
    return properties;
  }
  ObjectStoreModel &store() { return testcluster::ObjectStoreOf(*cluster_); }
  testcluster::Switchboard &board() { return cluster_->switchboard(); }
  size_t Count(int32_t program, uint16_t procedure) {
    return board().Count(program, procedure);
  }

  // A new admin object for each call, over the suite's shared client and namespace. What one
  // helper call leaves for the next is therefore in the cluster, not in the admin object.
  static ObjectStoreAdmin Admin() { return ObjectStoreAdmin(client_, names_); }
  // The error buffer is zeroed before the call and copied out whatever the result, so an empty
  // text afterwards means the library wrote nothing into it. The buffer is passed without a
  // length, so it has to be kS3ErrorTextBytes long. A null text means the caller does not want the
  // message.
  int CreateAccount(const std::string &domain, const std::string &name, std::string *text) {
    char cmd[kScratch] = {};
    char error[kS3ErrorTextBytes] = {};
    const int result = Admin().createS3Account(domain.c_str(), name.c_str(),
                                               fs::S3AccountProperties(), cmd, sizeof cmd, error);
    if (text != nullptr) *text = error;
    return result;
  }
  int DeleteAccount(const std::string &domain, const std::string &name, std::string *text) {
    char cmd[kScratch] = {};
    char error[kS3ErrorTextBytes] = {};
    const int result =
        Admin().DeleteS3Account(domain.c_str(), name.c_str(), cmd, sizeof cmd, error);
    if (text != nullptr) *text = error;
    return result;
  }
  // The defaults describe an ordinary bucket: no parent given, so the library finds the place, no
  // WORM, owner 0 and no erasure-coding choice.
  struct BucketArgs {
    const char *parent = nullptr;
    bool worm = false;
    uint64_t owner = 0;
    // A pointer so that "not given" differs from false. The value is not copied here, so the bool
    // it points to must live until the call has returned.
    const bool *ec = nullptr;
  };
  int CreateBucket(const std::string &bucket, const std::string &domain,
                   const std::string &account, int32_t id, const BucketArgs &args,
                   std::string *text) {
    char cmd[kScratch] = {};
    char error[kS3ErrorTextBytes] = {};
    const int result =
        Admin().createS3Bucket(args.parent, bucket.c_str(), domain.c_str(), account.c_str(), id,
                               args.worm, args.owner, args.ec, cmd, sizeof cmd, error);
    if (text != nullptr) *text = error;
    return result;
  }
  int RemoveBucket(const std::string &bucket, const std::string &domain, std::string *text) {
    char error[kS3ErrorTextBytes] = {};
    const int result = Admin().RemoveS3Bucket(bucket.c_str(), domain.c_str(), error);
    if (text != nullptr) *text = error;
    return result;
  }
  // A confirmed account: its id.
  int32_t Account(const std::string &domain, const std::string &name) {
    // EXPECT rather than ASSERT, because ASSERT works only in functions that return void. If the
    // creation fails, the failure is recorded and the test goes on with whatever id the default
    // SimAccount holds.
    EXPECT_EQ(CreateAccount(domain, name, nullptr), 0);
    SimAccount account;
    EXPECT_TRUE(store().FindAccount(domain, name, &account));
    return account.id;
  }
  // The type of the file at `path` (0: none).
  uint32_t TypeAt(const std::string &path, PlainFid *fid = nullptr) {
    // A lookup that fails for whatever reason gives 0, not just one for a missing path. The fid is
    // written on success alone, so after a 0 the caller's fid still holds its earlier value.
    PlainFid found;
    FileAttr attr;
    std::string trail;
    if (names_->Lookupfid(path, &found, &attr, false, nullptr, &trail, nullptr, true) != 0) {
      return 0;
    }
    if (fid != nullptr) *fid = found;
    return attr.type;
  }
  // The host-stats commands received since `from`, as "id args".
  std::vector<std::string> Commands(size_t from) {
    // The count taken before a step doubles as the index of the first new record: with 4 commands
    // recorded earlier, the step's own begin at records[4]. The ids seen in these tests are 8 to
    // create a volume, 9 to mount one and 10 to remove one.
    std::vector<std::string> out;
    const auto records = board().Requests(kHostStats, kExecuteCommand);
    for (size_t i = from; i < records.size(); ++i) {
      fs::clustermetrics::ExecuteCommandRequest request;
      EXPECT_TRUE(request.ParseFromString(records[i].message));
      out.push_back(std::to_string(request.commandid()) + " " + request.args());
    }
    return out;
  }
};

testcluster::Node *ObjectStoreTest::host_stats_ = nullptr;

// --- texts built without a cluster

TEST(VolumeCreateTextTest, PiecesFollowThePropertiesThatArePresent) {
  // The part that does not depend on the properties: account id 7, then the three flags of the
  // call, true for the accounts root and false for WORM and inline erasure coding. The two blanks
  // after the id belong to the text, since the comparison is exact.
  const std::string tail =
      " -objectstoreaccountid 7  -tieringenable true -allows3buckets true -s3accountsroot true "
      "-allows3wormbuckets false -inlineec false -createparent true -json";
  fs::grix::AeObjectStoreProperties none;
  fs::grix::AeObjectStoreProperties all;
  all.set_minreplication(2);
  all.set_replication(3);
  all.set_label("fast");
  all.set_nslabel("ns");
  all.set_topology("/data");
  all.set_dare(true);
  all.set_ecscheme1(4);
  all.set_ecscheme2(2);
  all.set_ecscheme3(1);
  all.set_ectopology("/ec");
  all.set_eclabel("cold");
  // The erasure-coding pieces appear only when the counts are complete. Here the second and third
  // are missing, so the label, although set, is left out as well.
  fs::grix::AeObjectStoreProperties halfScheme;
  halfScheme.set_ecscheme1(4);
  halfScheme.set_eclabel("cold");
  // The three counts 4, 2 and 1 become "4+2+1", and "-ecenable true" follows from them; there is
  // no property for it. Topology and label are optional additions to the scheme.
  fs::grix::AeObjectStoreProperties scheme;
  scheme.set_ecscheme1(4);
  scheme.set_ecscheme2(2);
  scheme.set_ecscheme3(1);
  const struct {
    const char *what;
    // A reference, so the property messages must be declared before the table and outlive it.
    const fs::grix::AeObjectStoreProperties &properties;
    std::string middle;
  } cases[] = {
      {"nothing", none, ""},
      {"everything",
       all,
       " -minreplication 2 -replication 3 -label fast -nslabel ns -topology /data -dare true"
       " -ecscheme 4+2+1 -ectopology /ec -eclabel cold -ecenable true"},
      {"a data count alone gives no erasure-coding piece", halfScheme, ""},
      {"the three counts", scheme, " -ecscheme 4+2+1 -ecenable true"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char cmd[kScratch];
    ASSERT_EQ(buildVolumeCreateArgs(cmd, sizeof cmd, 7, "/var/objstore/domains/d1/accounts/7",
                                    "vol.7", true, false, false, c.properties),
              0);
    EXPECT_EQ(std::string(cmd),
              "-name vol.7 -path /var/objstore/domains/d1/accounts/7" + c.middle + tail);
  }
  // The text and its zero must fit: one byte short fails.
  char cmd[kScratch];
  ASSERT_EQ(buildVolumeCreateArgs(cmd, sizeof cmd, 7, "/p", "v", true, false, false, none), 0);
  // The needed size is measured from a text built in a large buffer, so the limit under test
  // follows the text if its fixed words change.
  const size_t need = strlen(cmd) + 1;
  std::vector<char> exact(need), shorter(need - 1);
  EXPECT_EQ(buildVolumeCreateArgs(exact.data(), exact.size(), 7, "/p", "v", true, false, false,
                                  none),
            0);
  EXPECT_EQ(buildVolumeCreateArgs(shorter.data(), shorter.size(), 7, "/p", "v", true, false,
                                  false, none),
            22);
}

// The values go into the command unquoted and separated by blanks. A label of "fast -force true"
// would read as "-label fast" followed by an option of its own, and a value starting with a dash
// would read as an option instead of a value. Such input gives 22.
TEST(VolumeCreateTextTest, WordsThatWouldChangeTheCommandAreRefused) {
  fs::grix::AeObjectStoreProperties plain;
  fs::grix::AeObjectStoreProperties label;
  label.set_label("fast -force true");
  fs::grix::AeObjectStoreProperties topology;
  topology.set_topology("-data");
  const struct {
    const char *what;
    const char *path;
    const char *name;
    const fs::grix::AeObjectStoreProperties &properties;
  } cases[] = {
      {"a blank in the path", "/var/objstore/domains/d 1/accounts/7", "v", plain},
      {"an empty volume name", "/p", "", plain},
      {"an option as the volume name", "/p", "-force", plain},
      {"a label of several words", "/p", "v", label},
      {"a topology that reads as an option", "/p", "v", topology},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char cmd[kScratch] = "untouched";
    EXPECT_EQ(buildVolumeCreateArgs(cmd, sizeof cmd, 7, c.path, c.name, true, false, false,
                                    c.properties),
              22);
  }
}

// Lines are examined in order after leading blanks and tabs are skipped, and the first one that
// begins with a recognised status gives the result: OK 0, PARTIAL -2, ERROR -3. The comma after
// the value is part of the match. A PARTIAL followed by an OK therefore stays -2, and a reply
// without a recognised line gives -1.
TEST(HostStatsJsonTest, TheFirstStatusLineDecides) {
  const struct {
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {{"{", "  \"status\":\"OK\",  ", "}"}, 0},
      {{"\t\"status\":\"PARTIAL\",", "\"status\":\"OK\","}, -2},
      {{"  \"status\":\"PARTIAL\",\"total\":1  "}, -2},
      {{"x \"status\":\"OK\","}, -1},  // not at the line's start
      {{"\"status\":\"ERROR\",\"errors\":[]"}, -3},
      {{"\"status\":\"OK\""}, -1},  // without its comma
      {{"   ", "{}"}, -1},
      {{}, -1},
  };
  for (const auto &c : cases) {
    fs::clustermetrics::ExecuteCommandResponse reply;
    // Nothing but output lines is set in the reply, so the result can come only from the text and
    // not from a status field of the message.
    for (const std::string &line : c.lines) reply.add_outputlines(line);
    EXPECT_EQ(hostStatsJsonStatus(reply), c.status) << ::testing::PrintToString(c.lines);
  }
}

TEST(BucketNameTest, TheFirstFailingRuleGivesTheReason) {
  // The two sides of the length limit: 4095 characters are accepted, while 4096 get the same
  // reason as an empty name.
  const std::string longest(4095, 'a');
  const std::string tooLong(4096, 'a');
  const struct {
    std::string name;
    const char *reason;  // null: valid
  } cases[] = {
      {"", "InvalidName, check bucketname length"},
      {tooLong, "InvalidName, check bucketname length"},
      {longest, nullptr},
      {"tesk.data", "InvalidName, pattern reserved for tesk internal volumes"},
      {"tesk", nullptr},
      {"Upper", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"a/b", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"a_b", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"a:b", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"10.0.0.1", "InvalidName, IPAddress not allowed"},
      {"..", "InvalidName, '.' and '..' not allowed"},
      {".", "InvalidName, '.' and '..' not allowed"},
      {"my-bucket.2", nullptr},
  };
  for (const auto &c : cases) {
    // Zeroed so that a valid name can be checked for leaving the reason empty. In the failure
    // messages the name is cut to 20 characters, as two of them are about 4 KB long.
    char reason[kS3ErrorTextBytes] = {};
    EXPECT_EQ(validateS3BucketName(c.name.c_str(), reason, sizeof reason), c.reason == nullptr)
        << c.name.substr(0, 20);
    EXPECT_STREQ(reason, c.reason == nullptr ? "" : c.reason) << c.name.substr(0, 20);
  }
}

// --- accounts

TEST_F(ObjectStoreTest, AnAccountGetsItsVolumeMetaFolderAndTablesAndGoesAgain) {
  const size_t commands = Count(kHostStats, kExecuteCommand);
  std::string text = "untouched";
  ASSERT_EQ(CreateAccount("life", "acct", &text), 0);
  EXPECT_EQ(text, "");  // success leaves the text alone
  SimAccount account;
  ASSERT_TRUE(store().FindAccount("life", "acct", &account));
  EXPECT_EQ(account.state, testcluster::SimAccountState::kActive);
  SimObjectVolume volume;
  ASSERT_TRUE(store().FindVolume(AccountVolume(account.id), &volume));
  EXPECT_TRUE(volume.accountsRoot);
  const std::string path = AccountPath("life", account.id);
  EXPECT_EQ(volume.path, path);
  const std::string id = std::to_string(account.id);
  // A single command does it all: the volume is created with its missing parents and no separate
  // mount command follows. The replication comes from DefaultProperties, and "-s3accountsroot
  // true" is what later makes this volume the last to be removed with its account.
  EXPECT_EQ(Commands(commands),
            (std::vector<std::string>{
                "8 -name " + AccountVolume(account.id) + " -path " + path +
                " -replication 3 -objectstoreaccountid " + id +
                "  -tieringenable true -allows3buckets true -s3accountsroot true "
                "-allows3wormbuckets false -inlineec false -createparent true -json"}));
  EXPECT_EQ(TypeAt(path + "/meta"), 2u);
  // These tables lie in the meta folder. The BucketListTable that the bucket tests look for sits
  // directly below the volume, at a different path, and is checked after a bucket has been made.
  for (const char *table : {"user", "username_id", "policies", "policyname_id", "groups",
                            "groupname_id", "role", "BucketListTable"}) {
    EXPECT_EQ(TypeAt(path + "/meta/" + table), kTableType) << table;
  }
  // The same name again: the location server's refusal, nothing made.
  EXPECT_EQ(CreateAccount("life", "acct", &text), 17);
  EXPECT_EQ(text, "account life::acct create failed[17]: account exists ");
  EXPECT_EQ(Commands(commands).size(), 1u);

  ASSERT_EQ(DeleteAccount("life", "acct", &text), 0);
  // The lines after this one still read account.id, so they depend on FindAccount leaving its
  // output as it was when it finds nothing.
  EXPECT_FALSE(store().FindAccount("life", "acct", &account));
  EXPECT_FALSE(store().FindVolume(AccountVolume(account.id), &volume));
  EXPECT_EQ(Commands(commands).back(),
            "10 -name " + AccountVolume(account.id) + " -force true -json");
}

// The cases follow the order in which the creation works: reserve the account, fetch the storage
// properties, create the volume, confirm. Each one breaks a single step, so commandSent turns true
// from the third case on, and the error text tells which step was reached.
TEST_F(ObjectStoreTest, AccountCreationStopsAtTheFirstFailingStepAndUndoesNothing) {
  const struct {
    const char *what;
    int32_t program;
    uint16_t procedure;
    int32_t status;  // scripted reply status (0: none)
    bool noProperties;
    int result;
    const char *text;  // %s: the account name
    bool commandSent;
  } cases[] = {
      {"refused at create-init", kObjStore, kCreateInit, 13, false, 13,
       "account fail::%s create failed[13]: Permission denied ", false},
      {"no storage properties", 0, 0, 0, true, 22,
       "s3 account create failed, account:fail::%s, unable to get get ae props", false},
      // No host-stats server took the command: -1.
      {"the host-stats service refuses", kHostStats, kExecuteCommand, 5, false, -1,
       "s3 account create failed in volume/table creation, account:fail:%s, err:-1", true},
      {"refused at confirm", kObjStore, kCreateConfirm, 13, false, 13,
       "S3 account create failed in confirm stage, account:fail:%s, err:13", true},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "a" + std::to_string(n++);
    // One scripted outcome is enough even for the host-stats case. The client knows a single
    // server, so after its refusal there is none left to try and the result is -1, not the
    // scripted 5.
    if (c.status != 0) board().Script(c.program, c.procedure, {Outcome::Status(c.status)});
    if (c.noProperties) store().SetVolumeProperties(std::nullopt);
    const size_t commands = Count(kHostStats, kExecuteCommand);
    const size_t confirms = Count(kObjStore, kCreateConfirm);
    std::string text;
    EXPECT_EQ(CreateAccount("fail", name, &text), c.result);
    char want[kS3ErrorTextBytes];
    // The text from the table is used as the format itself, so each entry must contain exactly one
    // %s and no other percent sign.
    snprintf(want, sizeof want, c.text, name.c_str());
    EXPECT_EQ(text, want);
    EXPECT_EQ(Count(kHostStats, kExecuteCommand) > commands, c.commandSent);
    // Nothing is undone: a reserved account stays reserved.
    SimAccount account;
    const bool reserved = store().FindAccount("fail", name, &account);
    // False for the first case alone, where create-init itself is refused. In the other three the
    // account was reserved before the failing step, and it must still be in the reserved state
    // afterwards.
    EXPECT_EQ(reserved, c.status == 0 || c.program != kObjStore || c.procedure != kCreateInit);
    if (reserved) {
      EXPECT_EQ(account.state, testcluster::SimAccountState::kReserved);
    }
    EXPECT_EQ(Count(kObjStore, kCreateConfirm) - confirms, c.procedure == kCreateConfirm ? 1u : 0u);
    // SetUp runs once for the whole test, not for each case, so the properties removed for the
    // second case have to be put back here or the later cases would fail too early.
    store().SetVolumeProperties(DefaultProperties());
  }
  // A domain that would leave the object store's folder or split the
  // volume command is refused before anything is sent.
  const size_t inits = Count(kObjStore, kCreateInit);
  // With ".." the volume path /var/objstore/domains/../accounts/1 would resolve to
  // /var/objstore/accounts/1, outside the domains folder. The blank and the leading dash would
  // change how the command text is split.
  for (const char *domain : {"..", "a/b", "d 1", "", "-x"}) {
    std::string text;
    EXPECT_EQ(CreateAccount(domain, "x", &text), 22) << domain;
    EXPECT_NE(text, "");
  }
  EXPECT_EQ(Count(kObjStore, kCreateInit), inits);
  // The account name is only a word of the requests: an empty one, given
  // as an embedding host gives it, is the location server's to judge.
  const std::string properties = fs::S3AccountProperties().SerializeAsString();
  SlotRun unnamed;
  // The 0 returned by the slot says that the operation was started. Its outcome, here 22, arrives
  // through the completion.
  ASSERT_EQ(Slot<CreateAccountSlot>(kSlotCreateAccount)(
                async_, "fail", "", reinterpret_cast<const uint8_t *>(properties.data()),
                static_cast<uint32_t>(properties.size()), &unnamed.errorText, SlotRun::Done,
                &unnamed),
            0);
  EXPECT_EQ(unnamed.Wait(), 22);
  EXPECT_EQ(unnamed.text, "account fail:: create failed[22]: Invalid argument ");
  // The count rises by one, which shows that the request was sent and refused by the server,
  // unlike the bad domains above that sent nothing.
  EXPECT_EQ(Count(kObjStore, kCreateInit), inits + 1);
}

TEST_F(ObjectStoreTest, AccountDeletionStopsWhereItFailsWithoutAConfirm) {
  const std::string domain = "del";
  const int32_t full = Account(domain, "full");
  std::string text;
  ASSERT_EQ(CreateBucket("full-bucket", domain, "full", full, {}, &text), 0) << text;
  // The first two failures need no script: the model refuses an unknown account and one with a
  // bucket by itself. The other two leave the account name empty, and the loop supplies an account
  // for them.
  const struct {
    const char *what;
    std::string account;
    int32_t program;
    uint16_t procedure;
    int32_t status;
    int result;
    std::string text;
  } cases[] = {
      {"no such account", "ghost", 0, 0, 0, 2,
       "Account remove init failed in client no such account(2)"},
      {"the account still has buckets", "full", 0, 0, 0, 39,
       "Account remove init failed in client account has buckets(39)"},
      {"the volume list is refused", "", kGrix, 315, 13, 13,
       "AeVolume list failed in client (13)"},
      {"the volume removal fails", "", kHostStats, kExecuteCommand, 5, -1,
       "hoststats failed to remove volume"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string account = c.account;
    // A scripted failure in a later step needs an account for which remove-init succeeds. Each
    // such case makes its own, because the failed deletion before it may have left its account
    // half removed.
    if (account.empty()) {
      account = "victim" + std::to_string(n++);
      Account(domain, account);
    }
    if (c.status != 0) board().Script(c.program, c.procedure, {Outcome::Status(c.status)});
    const size_t confirms = Count(kObjStore, kRemoveConfirm);
    EXPECT_EQ(DeleteAccount(domain, account, &text), c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Count(kObjStore, kRemoveConfirm), confirms);
  }
  // A confirm the server refuses fails the deletion after the volumes
  // went; asked again, as an embedding host asks, the account has no
  // volume left to remove and the deletion completes with the confirm.
  const int32_t late = Account(domain, "late");
  const auto deleteAccount = Slot<NamedSlot>(kSlotDeleteAccount);
  board().Script(kObjStore, kRemoveConfirm, {Outcome::Status(5)});
  SlotRun first;
  ASSERT_EQ(deleteAccount(async_, domain.c_str(), "late", &first.errorText, SlotRun::Done, &first),
            0);
  EXPECT_EQ(first.Wait(), 5);
  EXPECT_EQ(first.text, "Account remove confirm failed in client (5)");
  SimObjectVolume volume;
  // The volume is gone although the deletion as a whole failed, which sets up the retry: it must
  // succeed with an empty volume list.
  EXPECT_FALSE(store().FindVolume(AccountVolume(late), &volume));
  const size_t commands = Count(kHostStats, kExecuteCommand);
  const size_t confirms = Count(kObjStore, kRemoveConfirm);
  SlotRun retry;
  ASSERT_EQ(deleteAccount(async_, domain.c_str(), "late", &retry.errorText, SlotRun::Done, &retry),
            0);
  EXPECT_EQ(retry.Wait(), 0) << retry.text;
  // No further host-stats command for the retry and exactly one more confirm: the second attempt
  // goes through the same steps but finds nothing to remove.
  EXPECT_EQ(Count(kHostStats, kExecuteCommand), commands);
  EXPECT_EQ(Count(kObjStore, kRemoveConfirm), confirms + 1);
  SimAccount gone;
  EXPECT_FALSE(store().FindAccountById(late, &gone));
  EXPECT_FALSE(store().FindAccount(domain, "late", &gone));
  // Only the last flagged volume listed is the accounts root, removed
  // after all the others; an earlier flagged one stays, so the server
  // refuses the confirm.
  const int32_t roots = Account(domain, "roots");
  // The account now has three volumes: its own, flagged, then roots.second, flagged, and
  // roots.plain, not flagged. The last flagged one is held back until the end, so the removals go
  // plain, then second, and the account's own volume is not named at all.
  SimObjectVolume second{"roots.second", "", 0, roots, true};
  SimObjectVolume plain{"roots.plain", "", 0, roots, false};
  ASSERT_TRUE(store().AddVolume(second));
  ASSERT_TRUE(store().AddVolume(plain));
  const size_t before = Count(kHostStats, kExecuteCommand);
  // The same 39 as for an account with buckets, but from the confirm instead of the init. The text
  // is what tells the two stages apart.
  EXPECT_EQ(DeleteAccount(domain, "roots", &text), 39);
  EXPECT_EQ(text, "Account remove confirm failed in client account has volumes(39)");
  EXPECT_EQ(Commands(before),
            (std::vector<std::string>{"10 -name roots.plain -force true -json",
                                      "10 -name roots.second -force true -json"}));
  EXPECT_TRUE(store().FindVolume(AccountVolume(roots), &volume));
}

TEST_F(ObjectStoreTest, AnAccountTableThatExistsGetsItsFamilyOnItsOwnFid) {
  ObjectStoreAdmin admin = Admin();
  PlainFid dir;
  std::string trail;
  ASSERT_EQ(names_->TraverseAndCreateDirs("/account.tables", nullptr, &trail, MkdirOptions(),
                                          &dir, true, nullptr, nullptr),
            0);
  fs::TableAttr attr;
  attr.set_flag28(true);
  fs::ColumnFamilyAttr family;
  family.mutable_schfamily()->set_compression(fs::FCT_OFF);
  PlainFid fid;
  ASSERT_EQ(admin.createS3AccountTable("/account.tables/first", attr, fs::TableAces(), "DefaultCf",
                                       family, &fid),
            0);
  const PlainFid first = fid;
  ASSERT_EQ(admin.createS3AccountTable("/account.tables/second", attr, fs::TableAces(),
                                       "DefaultCf", family, &fid),
            0);
  const PlainFid second = fid;
  // The checks below compare cinum values to see which table was used, so they would prove nothing
  // if both tables had the same one.
  ASSERT_NE(first.cinum, second.cinum);
  // The record still holds the first table when the second turns out to
  // exist: the new family goes to the second, its family that exists gives 17.
  fid = first;
  EXPECT_EQ(admin.createS3AccountTable("/account.tables/second", attr, fs::TableAces(), "other",
                                       family, &fid),
            0);
  EXPECT_EQ(fid.cinum, second.cinum);
  // The call before moved fid to the second table. Without this reset the last comparison would
  // hold even if the library had not looked the table up again.
  fid = first;
  EXPECT_EQ(admin.createS3AccountTable("/account.tables/second", attr, fs::TableAces(),
                                       "DefaultCf", family, &fid),
            17);
  EXPECT_EQ(fid.cinum, second.cinum);
}

TEST_F(ObjectStoreTest, AVolumeThatExistsIsMountedOnlyWhenItIsNot) {
  ObjectStoreAdmin admin = Admin();
  SimObjectVolume volume;
  volume.name = "tesk.s3.test.present";
  volume.path = "/var/objstore/present";
  // Put straight into the model, without a host-stats command, so the client's create runs into a
  // volume it did not make.
  ASSERT_TRUE(store().AddVolume(volume));
  const std::string mount = "9 -name " + volume.name + " -path " + volume.path + " -json";
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "mounted" : "not mounted");
    ASSERT_TRUE(store().SetMounted(volume.name, mounted));
    char cmd[kScratch];
    ASSERT_EQ(buildVolumeCreateArgs(cmd, sizeof cmd, 1, volume.path.c_str(), volume.name.c_str(),
                                    false, false, false, fs::grix::AeObjectStoreProperties()),
              0);
    const size_t from = Count(kHostStats, kExecuteCommand);
    char text[kS3ErrorTextBytes] = "untouched";
    // The create answers ERROR (the volume exists): the lookup decides.
    EXPECT_EQ(admin.createAndMountVolume(cmd, sizeof cmd, volume.name.c_str(),
                                         volume.path.c_str(), text),
              0);
    EXPECT_STREQ(text, "untouched");
    const std::vector<std::string> sent = Commands(from);
    // Mounted: the create is the only command. Not mounted: the create, then a mount with the name
    // and path handed to the call. In both rounds the result is 0 and the text stays as it was,
    // although the create itself was answered with an error.
    ASSERT_EQ(sent.size(), mounted ? 1u : 2u);
    if (!mounted) {
      EXPECT_EQ(sent[1], mount);
    }
  }
  // A lookup the location server refuses ends it with that status and
  // its line. A caller whose identity cannot be resolved any more by the
  // time of the lookup (its record loses its groups while the create is
  // out) is never asked for, and the credentials error comes back as it is.
  constexpr uint16_t kVolumeLookup = 16;
  const struct {
    const char *what;
    int32_t refusal;  // scripted status of the lookup (0: none)
    bool identityLost;
    int result;
    const char *text;
  } failures[] = {
      {"the location server refuses", 13, false, 13, "Volume lookup failed in client 13"},
      {"no credentials for the lookup", 0, true, 22, "untouched"},
  };
  for (const auto &c : failures) {
    SCOPED_TRACE(c.what);
    if (c.refusal != 0) board().Script(kGrix, kVolumeLookup, {Outcome::Status(c.refusal)});
    const size_t commands = Count(kHostStats, kExecuteCommand);
    const size_t lookups = Count(kGrix, kVolumeLookup);
    // Holding the answer to the create opens a gap between it and the lookup. The create still
    // goes out under a valid identity, and the identity can be changed before the lookup asks for
    // credentials.
    if (c.identityLost) board().Hold(kHostStats, kExecuteCommand);
    char cmd[kScratch] = "-name tesk.s3.test.present -path /var/objstore/present -json";
    char text[kS3ErrorTextBytes] = "untouched";
    int result = 0;
    const std::string trace = testing_support::TraceOf({TraceModule::Client}, [&] {
      // The identity belongs to a thread, so the call runs in a thread of its own while this one
      // changes the record and releases the answer. The promise passes out the address of that
      // thread's record, which is available only after BecomeThreadUser has run there.
      std::promise<ThreadUserInfo *> record;
      std::thread caller([&] {
        testing::BecomeThreadUser(testing::ThreadUserCases()[0]);
        record.set_value(ThreadUser());
        result = admin.createAndMountVolume(cmd, sizeof cmd, volume.name.c_str(),
                                            volume.path.c_str(), text);
        RestoreThreadLocalUserInfo(nullptr);
      });
      ThreadUserInfo *user = record.get_future().get();
      // The wait inside uses EXPECT on purpose of control flow: an ASSERT would return from the
      // lambda with the thread still joinable, and destroying a joinable std::thread ends the
      // process.
      if (c.identityLost) {
        // The caller waits for the held answer meanwhile.
        EXPECT_TRUE(board().WaitForRequests(kHostStats, kExecuteCommand, commands + 1,
                                            std::chrono::seconds(60)));
        const testing::ThreadUserCase &unresolvable = testing::ThreadUserCases()[1];
        user->uid = unresolvable.uid;
        user->gids.clear();
        // Must come after the record is changed and before the join. Released earlier, the lookup
        // could still run with the old identity; not released, the caller would stay blocked and
        // the join with it.
        board().Release(kHostStats, kExecuteCommand);
      }
      // The join makes result and text readable here without further synchronisation, and it keeps
      // the caller's trace lines within the captured trace.
      caller.join();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(text, c.text);
    // With the identity lost the lookup is not sent, its error line is not traced and the text is
    // not written; 22 is all the caller gets.
    EXPECT_EQ(Count(kGrix, kVolumeLookup) - lookups, c.identityLost ? 0u : 1u);
    EXPECT_EQ(LinesWith(trace, "ERROR", "Volume lookup failed in client"),
              c.identityLost ? 0u : 1u)
        << trace;
    EXPECT_EQ(LinesWith(trace, "AddCredentials failed"), 0u) << trace;
  }
}

// --- buckets

TEST_F(ObjectStoreTest, ABucketLivesBelowItsAccountVolumeUntilRemoved) {
  const std::string domain = "bkt";
  const int32_t id = Account(domain, "owner");
  const size_t commands = Count(kHostStats, kExecuteCommand);
  std::string text;
  BucketArgs args;
  args.owner = 4321;
  ASSERT_EQ(CreateBucket("photos", domain, "owner", id, args, &text), 0) << text;
  EXPECT_EQ(Commands(commands).size(), 0u);  // the account's volume exists
  // Account creation and the bucket's location name no caller: only the
  // removals of an account carry credentials.
  const struct {
    int32_t program;
    uint16_t procedure;
    const char *type;
  } uncredited[] = {
      {kObjStore, kCreateInit, "tesk.fs.S3AccountCreateInitRequest"},
      {kObjStore, kCreateConfirm, "tesk.fs.S3AccountCreateConfirmRequest"},
      {kGrix, kBucketLocation, "tesk.fs.grix.GetBucketCreateLocationRequest"},
  };
  for (const auto &u : uncredited) {
    // The latest request of each kind is taken from records of the whole suite. Finding the domain
    // "bkt" in it confirms that it belongs to this test and not to an earlier one.
    const auto records = board().Requests(u.program, u.procedure);
    ASSERT_FALSE(records.empty()) << u.type;
    const std::string decoded = testing::ProtocDecode(u.type, records.back().message);
    EXPECT_EQ(decoded.find("creds"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("\"bkt\""), std::string::npos) << decoded;
  }
  const std::string volumePath = AccountPath(domain, id);
  const std::string dir = volumePath + "/buckets/photos";
  SimBucket bucket;
  ASSERT_TRUE(store().FindBucket(domain, "photos", &bucket));
  PlainFid dirFid, olt, odt, f2o;
  EXPECT_EQ(TypeAt(dir, &dirFid), 2u);
  EXPECT_EQ(TypeAt(dir + "/olt", &olt), kTableType);
  EXPECT_EQ(TypeAt(dir + "/odt", &odt), kTableType);
  EXPECT_EQ(TypeAt(dir + "/f2o", &f2o), kTableType);
  EXPECT_EQ(TypeAt(volumePath + "/BucketListTable"), kTableType);
  // The ids recorded for the bucket are compared with those found by path, so the directory and
  // the three tables reported to the server are the ones that exist in the namespace.
  EXPECT_EQ(bucket.dir.cinum, dirFid.cinum);
  EXPECT_EQ(bucket.olt.cinum, olt.cinum);
  EXPECT_EQ(bucket.odt.cinum, odt.cinum);
  EXPECT_EQ(bucket.f2o.cinum, f2o.cinum);
  EXPECT_EQ(bucket.ownerUid, 4321u);
  EXPECT_FALSE(bucket.worm);
  EXPECT_EQ(bucket.account, "owner");

  // Again: the lookup finds it, nothing more is made.
  const size_t finishes = Count(28, kCreateFinish);
  EXPECT_EQ(CreateBucket("photos", domain, "owner", id, args, &text), 17);
  EXPECT_EQ(text, "createS3Bucket Failed[photos]: BucketExist");
  EXPECT_EQ(Count(28, kCreateFinish), finishes);
  // A bad name: 22 with the rule's reason, nothing asked.
  EXPECT_EQ(CreateBucket("Photos", domain, "owner", id, args, &text), 22);
  EXPECT_EQ(text, "InvalidName, Allowed chars:[a-z0-9.-]");

  const size_t lookups = Count(kObjStore, kBucketLookup);
  const size_t removals = Count(kObjStore, kBucketRemove);
  ASSERT_EQ(RemoveBucket("photos", domain, &text), 0);
  // The object-store service is told the names only: no credentials.
  const auto looked = board().Requests(kObjStore, kBucketLookup);
  const auto removed = board().Requests(kObjStore, kBucketRemove);
  ASSERT_EQ(looked.size(), lookups + 1);
  ASSERT_EQ(removed.size(), removals + 1);
  // The whole decoded text is compared, so an additional field of whatever kind would fail this
  // check. The removal request below is checked only for its bucket name and for the absence of
  // credentials.
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.S3LookupBucketRequest", looked.back().message),
            "domainname: \"bkt\"\nbucketname: \"photos\"\n");
  const std::string removal =
      testing::ProtocDecode("tesk.fs.S3RemoveBucketRequest", removed.back().message);
  EXPECT_EQ(removal.find("creds"), std::string::npos) << removal;
  EXPECT_NE(removal.find("bucketname: \"photos\""), std::string::npos) << removal;
  EXPECT_FALSE(store().FindBucket(domain, "photos", &bucket));
  EXPECT_EQ(TypeAt(dir), 0u);
  // Removal takes the bucket's own directory and leaves the shared parent folder in place.
  EXPECT_EQ(TypeAt(volumePath + "/buckets"), 2u);
  EXPECT_EQ(RemoveBucket("photos", domain, &text), 2);
  // With its bucket gone the account can go.
  EXPECT_EQ(DeleteAccount(domain, "owner", &text), 0) << text;
}

TEST_F(ObjectStoreTest, WhereABucketGoesFollowsItsKind) {
  const std::string domain = "kinds";
  const int32_t id = Account(domain, "kinds");
  // The inline erasure-coded case needs this path: its event table is expected at
  // /var/objstore/tiers/1/<volume id>/fidevent.db. The other two kinds do not look at it.
  store().SetTierMetaPath(1, "/var/objstore/tiers/1");
  const bool inlineEc = true;
  const std::string accountPath = AccountPath(domain, id);
  struct Case {
    const char *what;
    std::string bucket;
    BucketArgs args;
    std::string dir;        // where the bucket directory ends up
    std::string volume;     // a volume made for it ("" none)
    std::string eventTable; // made for an inline erasure-coded volume
    bool locationAsked;
  };
  BucketArgs given;
  given.parent = "/given/place";
  BucketArgs worm;
  worm.worm = true;
  BucketArgs ec;
  ec.ec = &inlineEc;
  // The extra volumes sit beside the account's folder, not inside it. For account id 7 the last
  // path component is cut off and the WORM bucket "kept" ends up in
  // /var/objstore/domains/kinds/accounts/worm.7/kept. A parent given by the caller is used
  // directly, so the location server is not asked and no volume is made.
  const Case cases[] = {
      {"a parent given by the caller", "given", given, "/given/place/given", "", "", false},
      {"a WORM bucket gets a volume of its own", "kept", worm,
       accountPath.substr(0, accountPath.rfind('/')) + "/worm." + std::to_string(id) + "/kept",
       "tesk.s3.internal.objectstore.worm." + std::to_string(id), "", true},
      {"an inline erasure-coded bucket", "striped", ec,
       accountPath.substr(0, accountPath.rfind('/')) + "/ec." + std::to_string(id) + "/striped",
       "tesk.s3.internal.objectstore.ec." + std::to_string(id), "fidevent.db", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t locations = Count(kGrix, kBucketLocation);
    const size_t commands = Count(kHostStats, kExecuteCommand);
    std::string text;
    ASSERT_EQ(CreateBucket(c.bucket, domain, "kinds", id, c.args, &text), 0) << text;
    EXPECT_EQ(Count(kGrix, kBucketLocation) - locations, c.locationAsked ? 1u : 0u);
    EXPECT_EQ(TypeAt(c.dir), 2u);
    SimBucket bucket;
    ASSERT_TRUE(store().FindBucket(domain, c.bucket, &bucket));
    EXPECT_EQ(bucket.worm, c.args.worm);
    EXPECT_EQ(bucket.inlineEc, c.args.ec != nullptr);
    const std::vector<std::string> sent = Commands(commands);
    if (c.volume.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The blank after the name is part of the search, so a volume ending in ".1" cannot be
    // mistaken for one ending in ".12".
    EXPECT_NE(sent[0].find("-name " + c.volume + " "), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("-s3accountsroot false -allows3wormbuckets " +
                           std::string(c.args.worm ? "true" : "false") + " -inlineec " +
                           (c.args.ec != nullptr ? "true" : "false")),
              std::string::npos)
        << sent[0];
    SimObjectVolume volume;
    ASSERT_TRUE(store().FindVolume(c.volume, &volume));
    EXPECT_EQ(TypeAt(volume.path + "/BucketListTable"), kTableType);
    if (!c.eventTable.empty()) {
      EXPECT_EQ(TypeAt("/var/objstore/tiers/1/" + std::to_string(volume.volumeId) + "/" +
                       c.eventTable),
                kTableType);
    }
  }
  // An inline erasure-coded volume whose tier has no meta path: the
  // location step fails with 22 and no bucket is made.
  store().SetTierMetaPath(1, "");
  // A new account, because the first one already has its ec volume from the loop. This bucket
  // needs a new volume, and so reaches the step that asks for the tier's meta path.
  const int32_t other = Account(domain, "other");
  std::string text;
  EXPECT_EQ(CreateBucket("nometa", domain, "other", other, ec, &text), 22);
  SimBucket none;
  EXPECT_FALSE(store().FindBucket(domain, "nometa", &none));
}

// The domain only travels in the requests: an empty one is asked about
// like any other, and the location server's answer stands.
TEST_F(ObjectStoreTest, AnEmptyDomainIsTheLocationServersToJudge) {
  const std::string domain = "blank";
  const int32_t id = Account(domain, "blank");
  const auto createBucket = Slot<CreateBucketSlot>(kSlotCreateBucket);
  const size_t lookups = Count(kObjStore, kBucketLookup);
  SlotRun made;
  // The parent is given, so the bucket's place does not have to be derived from the empty domain.
  // The 0 and the two null pointers stand for no WORM, no owner and no erasure-coding choice.
  ASSERT_EQ(createBucket(async_, "/blank/place", "blank-bucket", "", "blank", id, 0, nullptr,
                         nullptr, &made.errorText, SlotRun::Done, &made),
            0);
  EXPECT_EQ(made.Wait(), 0) << made.text;
  const auto looked = board().Requests(kObjStore, kBucketLookup);
  ASSERT_EQ(looked.size(), lookups + 1);
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.S3LookupBucketRequest", looked.back().message),
            "domainname: \"\"\nbucketname: \"blank-bucket\"\n");
  SimBucket bucket;
  // The bucket is found under "blank", the domain of its account, although the request named an
  // empty one. That is why the removal below, which asks in the empty domain, gets 2.
  EXPECT_TRUE(store().FindBucket(domain, "blank-bucket", &bucket));
  // No bucket of that name in the empty domain: the lookup's "not found".
  SlotRun removed;
  ASSERT_EQ(Slot<NamedSlot>(kSlotRemoveBucket)(async_, "blank-bucket", "", &removed.errorText,
                                               SlotRun::Done, &removed),
            0);
  EXPECT_EQ(removed.Wait(), 2);
  // One more lookup than after the creation: the empty domain did not stop the removal from
  // asking.
  EXPECT_EQ(Count(kObjStore, kBucketLookup), lookups + 2);
}

TEST_F(ObjectStoreTest, TierLookupsGoOnlyWithTheCallersCredentials) {
  constexpr uint16_t kTierLookup = 244;
  store().SetTierMetaPath(3, "/var/objstore/tiers/3");
  for (const testing::ThreadUserCase &c : testing::ThreadUserCases()) {
    SCOPED_TRACE(c.what);
    testing::BecomeThreadUser(c);
    const size_t before = Count(kGrix, kTierLookup);
    char text[kS3ErrorTextBytes] = "";
    EXPECT_EQ(Admin().getTierProperties(3, text).status(), c.error);
    EXPECT_EQ(text, std::string(c.error == 0 ? "" : "AddCredentials failed for tierId 3, err 22"));
    EXPECT_EQ(Admin().getTierMetaMountPath(3, text), c.error == 0 ? "/var/objstore/tiers/3" : "");
    const auto asked = board().Requests(kGrix, kTierLookup);
    // Two calls were made for this user, so two requests must have gone out if the credentials
    // could be built, and none otherwise. The count is taken per user, since the records also hold
    // the requests of the users before.
    ASSERT_EQ(asked.size() - before, c.error == 0 ? 2u : 0u);
    for (size_t i = before; i < asked.size(); ++i) {
      fs::grix::TierLookupRequest sent;
      ASSERT_TRUE(sent.ParseFromString(asked[i].message));
      EXPECT_EQ(sent.tierid(), 3);
      testing::ExpectCredentialsOf(c, sent.creds());
    }
  }
  // Puts the thread's own identity back, so that the lookup below and later tests on this thread
  // do not run as the last user of the loop.
  RestoreThreadLocalUserInfo(nullptr);
  char text[kS3ErrorTextBytes] = "";
  const fs::grix::TierLookupResponse unknown = Admin().getTierProperties(4, text);
  EXPECT_NE(unknown.status(), 0) << "the answer's status is the caller's";
  EXPECT_EQ(text, std::string()) << "a reply came";
}

TEST_F(ObjectStoreTest, WhatAFailedCreationLeftIsReusedByTheNextOne) {
  const std::string domain = "again";
  const int32_t id = Account(domain, "again");
  // Create-finish comes after the directory and the tables have been made, so a failure there
  // leaves them behind without a recorded bucket.
  board().Script(28, kCreateFinish, {Outcome::Status(13)});
  std::string text;
  EXPECT_EQ(CreateBucket("retry", domain, "again", id, {}, &text), 13);
  // rfind with position 0 can match only at the start, so this is a prefix check; the rest of the
  // message is not fixed by the test.
  EXPECT_EQ(text.rfind("createS3Bucket Failed[retry]: sendBucketCreateFinish failed: error:", 0),
            0u)
      << text;
  SimBucket bucket;
  EXPECT_FALSE(store().FindBucket(domain, "retry", &bucket));
  const std::string dir = AccountPath(domain, id) + "/buckets/retry";
  PlainFid olt;
  ASSERT_EQ(TypeAt(dir + "/olt", &olt), kTableType);
  ASSERT_EQ(CreateBucket("retry", domain, "again", id, {}, &text), 0) << text;
  ASSERT_TRUE(store().FindBucket(domain, "retry", &bucket));
  // The same id as after the failed attempt: the second creation took over the existing table and
  // did not replace it.
  EXPECT_EQ(bucket.olt.cinum, olt.cinum);
  // A lookup that misses a recorded bucket: the file server's 17 comes
  // back without a text.
  board().Script(kObjStore, 3, {Outcome::Status(2)});
  char error[kS3ErrorTextBytes] = "untouched";
  char cmd[kScratch];
  // Called directly and not through the helper, whose buffer starts empty and could not show that
  // the text was left as it was.
  EXPECT_EQ(Admin().createS3Bucket(nullptr, "retry", domain.c_str(), "again", id, false, 0,
                                   nullptr, cmd, sizeof cmd, error),
            17);
  EXPECT_STREQ(error, "untouched");
}

// --- the asynchronous slots

TEST_F(ObjectStoreTest, HostSlotsCreateAndRemoveAccountsAndBuckets) {
  const std::string properties = fs::S3AccountProperties().SerializeAsString();
  SlotRun created;
  ASSERT_EQ(Slot<CreateAccountSlot>(kSlotCreateAccount)(
                async_, "slots", "host", reinterpret_cast<const uint8_t *>(properties.data()),
                static_cast<uint32_t>(properties.size()), &created.errorText, SlotRun::Done,
                &created),
            0);
  ASSERT_EQ(created.Wait(), 0) << created.text;
  SimAccount account;
  ASSERT_TRUE(store().FindAccount("slots", "host", &account));
  // A pointer to false, as opposed to no pointer: the choice is stated and it is "not inline". The
  // bucket must come out without inline erasure coding.
  bool notInline = false;
  const auto createBucket = Slot<CreateBucketSlot>(kSlotCreateBucket);
  SlotRun bucket;
  // The owner travels as a number inside a pointer argument. 77 is cast, not stored somewhere, and
  // must come back as ownerUid 77.
  ASSERT_EQ(createBucket(async_, nullptr, "slot-bucket", "slots", "host", account.id, 0,
                         reinterpret_cast<void *>(uintptr_t{77}), &notInline, &bucket.errorText,
                         SlotRun::Done, &bucket),
            0);
  ASSERT_EQ(bucket.Wait(), 0) << bucket.text;
  SimBucket made;
  ASSERT_TRUE(store().FindBucket("slots", "slot-bucket", &made));
  EXPECT_EQ(made.ownerUid, 77u);
  EXPECT_FALSE(made.inlineEc);
  SlotRun again;
  // An empty parent this time instead of a null one. The existing bucket is reported either way,
  // with the same text as through the admin object.
  ASSERT_EQ(createBucket(async_, "", "slot-bucket", "slots", "host", account.id, 0, nullptr,
                         nullptr, &again.errorText, SlotRun::Done, &again),
            0);
  EXPECT_EQ(again.Wait(), 17);
  EXPECT_EQ(again.text, "createS3Bucket Failed[slot-bucket]: BucketExist");
  const auto deleteAccount = Slot<NamedSlot>(kSlotDeleteAccount);
  SlotRun busy;
  // The order from here on matters: the deletion is refused while the bucket exists, then the
  // bucket is removed, and then the same deletion succeeds.
  ASSERT_EQ(deleteAccount(async_, "slots", "host", &busy.errorText, SlotRun::Done, &busy), 0);
  EXPECT_EQ(busy.Wait(), 39);
  EXPECT_EQ(busy.text, "Account remove init failed in client account has buckets(39)");
  SlotRun removed;
  ASSERT_EQ(Slot<NamedSlot>(kSlotRemoveBucket)(async_, "slot-bucket", "slots",
                                               &removed.errorText, SlotRun::Done, &removed),
            0);
  EXPECT_EQ(removed.Wait(), 0) << removed.text;
  SlotRun deleted;
  ASSERT_EQ(deleteAccount(async_, "slots", "host", &deleted.errorText, SlotRun::Done, &deleted),
            0);
  EXPECT_EQ(deleted.Wait(), 0) << deleted.text;
  EXPECT_FALSE(store().FindAccount("slots", "host", &account));
  // Read after the last operation has completed, so a completion delivered twice up to this point
  // would show as 2.
  for (const SlotRun *run : {&created, &bucket, &again, &busy, &removed, &deleted}) {
    EXPECT_EQ(run->deliveries.load(), 1);
  }
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
