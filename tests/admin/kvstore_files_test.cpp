// Key-value store files against the simulated file server: creation with
// its attributes and directory entry, single lookups, multi-operations, and
// scans batch by batch up to a limit.
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "admin_fixture.h"
#include "cidcache/cid_cache.h"
#include "fs/inode/file_attr.h"
#include "fs/kvstore_rules.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::SimFid;
using testcluster::SimInode;

// The board files each request under a program and procedure number, and the tests pick their
// messages by this pair. A wrong number here would make a count of zero look like silence.
constexpr int32_t kFileServer = 28;
constexpr uint16_t kCreate = 32, kMultiop = 33, kLookup = 34, kScan = 35;

fs::KvStoreKey NumberKey(uint32_t n) {
  fs::KvStoreKey key;
  key.set_keytype(fs::UintKey);
  key.set_uintkey(n);
  return key;
}

fs::KvStoreKey BytesKey(const std::string &bytes) {
  fs::KvStoreKey key;
  key.set_keytype(fs::VarKey);
  key.set_varkey(bytes);
  return key;
}

// The helpers are static and work on the fixture's one client, while names() and cluster() reach
// straight into the simulated servers. A test can therefore compare what the client reports with
// what the servers hold.
class KvFilesTest : public AdminTest {
 protected:
  static fs::FidMsg VolumeRoot() {
    fs::FidMsg fid;
    fid.set_cid(kFirstVolumeCid);
    fid.set_cinum(16);
    fid.set_uniq(2);
    return fid;
  }
  static fs::FidMsg NewStore(const std::string &name, int32_t keyType) {
    const testcluster::User user = testcluster::ProcessUser();
    // The result is ignored because the name may not exist yet. Without this step an entry left by
    // an earlier use of the name would make the create answer 17 instead of 0.
    names().Unlink(testcluster::SimCaller{user.uid, user.gids}, SimFid{kFirstVolumeCid, 16, 2},
                   name);
    FileAttr attr;
    attr.mode = 0644;
    attr.keyType = keyType;
    fs::FidMsg store;
    EXPECT_EQ(CreateKvstore(client_, VolumeRoot(), name.c_str(), attr, &store), 0) << name;
    return store;
  }
  // Hands back the status of the multi-operation without expecting success, so a test can use it
  // for refusals as well. The credentials are filled in here because KvMultiop sends the caller's
  // request unchanged.
  static int Put(const fs::FidMsg &store, const fs::KvStoreKey &key, const std::string &value) {
    fs::CredentialsMsg creds;
    EXPECT_EQ(client_->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
    fs::KvStoreMultiopRequest request;
    fs::KvStoreMultiopResponse reply;
    FillKvInsert(store, key, value, creds, &request);
    return KvMultiop(client_, store, &request, &reply);
  }
  // A store of uint keys 1..5 with values "v1".."v5".
  static fs::FidMsg FiveKeys(const std::string &name) {
    const fs::FidMsg store = NewStore(name, fs::UintKey);
    // The keys go in from 5 down to 1, so a scan that lists them in ascending order can't owe that
    // to the order of insertion. The unsigned counter stops at 0 and never wraps.
    for (uint32_t n = 5; n >= 1; --n)
      EXPECT_EQ(Put(store, NumberKey(n), "v" + std::to_string(n)), 0);
    // Forgets the create and the five inserts, so a test that starts from this store counts only
    // its own requests.
    board().Reset();
    return store;
  }
  // Reads the number field whatever the key type is, so it fits only lists from stores of uint
  // keys. The order of the list is kept, which lets the tests check the scan order too.
  static std::vector<uint32_t> Keys(const fs::KvList &list) {
    std::vector<uint32_t> keys;
    for (const fs::KvMsg &pair : list.kvmsgs()) keys.push_back(pair.key().uintkey());
    return keys;
  }
  // Tests change these two settings of the simulated server. The expected request counts rest on
  // pages of two pairs with a cookie, so a setting left behind would break the tests that follow.
  void TearDown() override {
    cluster().kv_files().SetScanPage(2, 1 << 20);
    cluster().kv_files().SetOmitCookie(false);
  }
};

TEST_F(KvFilesTest, CreateCarriesModeKeyTypeAndTimeAndRecordsTheEntry) {
  ConnectToServers();
  SleepRecorder clock;
  const testcluster::User user = testcluster::ProcessUser();
  names().Unlink(testcluster::SimCaller{user.uid, user.gids}, SimFid{kFirstVolumeCid, 16, 2},
                 "kv.made");
  FileAttr attr;
  attr.mode = 0640;
  attr.keyType = fs::UintKey;
  fs::FidMsg store;
  ASSERT_EQ(CreateKvstore(client_, VolumeRoot(), "kv.made", attr, &store), 0);
  fs::CreateKvstoreRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kCreate).back().message));
  EXPECT_EQ(sent.name(), "kv.made");
  EXPECT_EQ(sent.parent().cid(), kFirstVolumeCid);
  EXPECT_EQ(sent.sattr().mode(), 0640u);
  EXPECT_EQ(sent.sattr().keytype(), fs::UintKey);
  EXPECT_EQ(sent.sattr().uid(), user.uid);
  EXPECT_EQ(sent.sattr().mtime().seconds(), 1'700'000'000u);
  // The recorder's clock stands at 123456 microseconds past the second: 123456 / 100 = 1234, and
  // the remaining 56 are dropped.
  EXPECT_EQ(sent.sattr().mtime().tenthmillis(), 1234u) << "hundreds of microseconds";
  EXPECT_TRUE(sent.has_creds());
  SimInode inode;
  ASSERT_TRUE(names().Get(SimFid{store.cid(), store.cinum(), store.uniq()}, &inode));
  EXPECT_EQ(inode.type, 5u);
  EXPECT_EQ(inode.mtimeSec, 1'700'000'000u);

  // The new entry is in the client's directory-entry cache.
  PlainFid found;
  std::string_view rest;
  int links = -1;
  // No lookup of this name has gone through the client, so a hit here can only come from what the
  // create itself put in the cache.
  ASSERT_TRUE(LookupDirentCacheIfEnabled(client_, ToPlainFid(VolumeRoot()), "kv.made", &found,
                                         &rest, &links, user.uid));
  EXPECT_EQ(found, ToPlainFid(store));

  fs::FidMsg again;
  // Status 17 means the entry exists. The call fails, yet it still fills in the fid, so a caller
  // can go on with the store that is already there.
  EXPECT_EQ(CreateKvstore(client_, VolumeRoot(), "kv.made", attr, &again), 17);
  EXPECT_EQ(again.cinum(), store.cinum()) << "the existing entry is handed back";
  // A key type of 0 means none was chosen: the field is left out of the request, while the time is
  // still sent.
  attr.keyType = 0;
  names().Unlink(testcluster::SimCaller{user.uid, user.gids}, SimFid{kFirstVolumeCid, 16, 2},
                 "kv.untyped");
  ASSERT_EQ(CreateKvstore(client_, VolumeRoot(), "kv.untyped", attr, &store), 0);
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kCreate).back().message));
  EXPECT_FALSE(sent.sattr().has_keytype());
  EXPECT_TRUE(sent.sattr().has_mtime());
  attr.keyType = 9;
  // Earlier creates are already on the board, so the refusal is shown by an unchanged count. Key
  // type 9 is turned down with 22 in the client, and "kv.bad" never reaches the server.
  const size_t before = board().Count(kFileServer, kCreate);
  EXPECT_EQ(CreateKvstore(client_, VolumeRoot(), "kv.bad", attr, &store), 22);
  EXPECT_EQ(board().Count(kFileServer, kCreate), before);
}

TEST_F(KvFilesTest, PairsAreSetLookedUpAndRemoved) {
  const fs::FidMsg store = NewStore("kv.pairs", fs::VarKey);
  // The explicit length of 3 keeps the zero byte and the x after it. Built from a plain C string,
  // the value would end after "1" and the test would miss a cut at the zero byte.
  ASSERT_EQ(Put(store, BytesKey("alpha"), std::string("1\0x", 3)), 0);
  fs::KvstoreLookupResponse reply;
  ASSERT_EQ(LookupKV(client_, store, BytesKey("alpha"), &reply), 0);
  EXPECT_EQ(reply.value(), std::string("1\0x", 3));
  fs::KvstoreLookupRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kLookup).back().message));
  EXPECT_EQ(sent.key().varkey(), "alpha");
  EXPECT_TRUE(sent.has_creds());
  EXPECT_EQ(LookupKV(client_, store, BytesKey("beta"), &reply), 2);
  EXPECT_EQ(Put(store, NumberKey(1), "x"), 22) << "a key of another type";

  fs::CredentialsMsg creds;
  ASSERT_EQ(client_->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
  fs::KvStoreMultiopRequest removal;
  fs::KvStoreMultiopResponse answer;
  FillKvDelete(store, BytesKey("alpha"), creds, &removal);
  ASSERT_EQ(KvMultiop(client_, store, &removal, &answer), 0);
  EXPECT_EQ(LookupKV(client_, store, BytesKey("alpha"), &reply), 2);
  // Reuses the removal that has just succeeded, so the missing credentials are the only change to
  // the request.
  removal.clear_creds();
  EXPECT_EQ(KvMultiop(client_, store, &removal, &answer), 13)
      << "the caller's request goes as it is; the server wants credentials";
  // Two inserts and two removals. The insert with the wrong key type is among them, so that
  // mismatch is found by the server and not by the client.
  EXPECT_EQ(board().Count(kFileServer, kMultiop), 4u);
}

TEST_F(KvFilesTest, ScanReadsBatchByBatchUpToTheLimit) {
  const fs::FidMsg store = FiveKeys("kv.scan");
  fs::KvList list;
  ASSERT_EQ(ScanKV(client_, store, "kv.scan", nullptr, nullptr, 0, true, &list), 0);
  EXPECT_EQ(Keys(list), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list.kvmsgs(4).value(), "v5");
  const auto sent = board().Requests(kFileServer, kScan);
  // Five pairs in pages of two arrive as 1-2, 3-4 and 5.
  ASSERT_EQ(sent.size(), 3u) << "pages of two";
  fs::KvstoreScanRequest first, second;
  ASSERT_TRUE(first.ParseFromString(sent[0].message));
  ASSERT_TRUE(second.ParseFromString(sent[1].message));
  EXPECT_FALSE(first.has_startkey());
  EXPECT_FALSE(first.has_endkey());
  EXPECT_FALSE(first.flag4());
  EXPECT_TRUE(first.has_flag4());
  EXPECT_TRUE(first.flag7());
  EXPECT_TRUE(first.flag11());
  EXPECT_TRUE(first.has_creds());
  EXPECT_EQ(second.startkey().uintkey(), 3u) << "the next batch starts at the cookie";

  board().Reset();
  // The second page could hold keys 3 and 4, so a limit of 3 falls inside it and the scan must not
  // hand on the fourth pair. The list still holds the five pairs of the first scan, so the check
  // below also shows that a scan starts with an empty list.
  ASSERT_EQ(ScanKV(client_, store, "kv.scan", nullptr, nullptr, 3, false, &list), 0);
  EXPECT_EQ(Keys(list), (std::vector<uint32_t>{1, 2, 3})) << "exactly the limit";
  EXPECT_EQ(board().Count(kFileServer, kScan), 2u) << "nothing asked past it";

  const fs::KvStoreKey from = NumberKey(2), to = NumberKey(5);
  // The start key belongs to the range and the end key does not: from 2 to 5 gives 2, 3 and 4.
  ASSERT_EQ(ScanKV(client_, store, "kv.scan", &from, &to, 0, false, &list), 0);
  EXPECT_EQ(Keys(list), (std::vector<uint32_t>{2, 3, 4}));

  // Batches the server cut short (status 28) count.
  cluster().kv_files().SetScanPage(10, 1);
  board().Reset();
  ASSERT_EQ(ScanKV(client_, store, "kv.scan", nullptr, nullptr, 0, false, &list), 0);
  EXPECT_EQ(Keys(list), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Ten pairs would be allowed, but the second limit ends each batch after one, so five keys take
  // five requests. There is no empty sixth one, as the fifth batch already says that nothing
  // follows.
  EXPECT_EQ(board().Count(kFileServer, kScan), 5u);
}

TEST_F(KvFilesTest, OneBatchLeavesTheContinuationToTheCaller) {
  const fs::FidMsg store = FiveKeys("kv.batch");
  fs::KvstoreScanResponse reply;
  const fs::KvStoreKey end = NumberKey(4);
  ASSERT_EQ(ScanKVBatch(client_, store, NumberKey(1), &end, &reply), 0);
  EXPECT_EQ(reply.kvmsgs_size(), 2);
  EXPECT_TRUE(reply.hasmore());
  EXPECT_EQ(reply.cookie().uintkey(), 3u);
  fs::KvstoreScanRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kScan).back().message));
  EXPECT_EQ(sent.startkey().uintkey(), 1u);
  EXPECT_EQ(sent.endkey().uintkey(), 4u);
  EXPECT_FALSE(sent.has_flag11()) << "only a whole scan sends the range flags";
  // The start key lies inside the same reply that this call fills, so it has to be read before the
  // reply is overwritten. Key 4 is excluded, which leaves only key 3 for this batch.
  ASSERT_EQ(ScanKVBatch(client_, store, reply.cookie(), &end, &reply), 0);
  EXPECT_EQ(reply.kvmsgs_size(), 1);
  EXPECT_FALSE(reply.hasmore());
}

TEST_F(KvFilesTest, ABatchThatSaysMoreFollowWithoutWhereEndsTheScan) {
  const fs::FidMsg store = FiveKeys("kv.nocookie");
  cluster().kv_files().SetOmitCookie(true);
  fs::KvList list;
  // Without a cookie the next request would have no start key and would read keys 1 and 2 again
  // without end. The scan gives up with status 5 instead.
  EXPECT_EQ(ScanKV(client_, store, "kv.nocookie", nullptr, nullptr, 0, false, &list), 5);
  EXPECT_EQ(Keys(list), (std::vector<uint32_t>{1, 2})) << "the batch read stays";
  EXPECT_EQ(board().Count(kFileServer, kScan), 1u) << "never started over at the first key";
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
