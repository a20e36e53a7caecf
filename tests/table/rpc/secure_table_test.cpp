// Row payloads of a wire-secure table on a secure cluster: encrypted on
// the way to the server once per call, decrypted on the way back when
// the server sent them under a key.
#include "fs/client/client_locations.h"
#include "fs/client/reply_policy.h"
#include "platform/arena.h"
#include "rpc/binding/rpc_binding.h"
#include "support/trace_capture.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;
using testcluster::TableQuirk;

// The switchboard files requests under this number and a second one. In the tests below, those
// recorded under 1 parse as PutRequest and those under 8 as UpdateAndGetRequest.
constexpr int kTable = 35;

// Re-reads the table's attributes for the reply policy's key repair.
class CountingRefresher : public AttrRefresher {
 public:
  // The comma expression counts the call and then yields 0, whatever the argument, so a test can
  // read from the counter how many refreshes a call needed.
  int RefreshAttributes(bool) override { return ++calls, 0; }
  int calls = 0;
};

class SecureTableTest : public TableTest {
 protected:
  void SetUp() override {
    SetUpCluster(true);
    // A fatal failure inside SetUpCluster returns from that function alone, so without this check
    // the lines below would go on to use a cluster and table that may not exist.
    if (HasFatalFailure()) return;
    // The server's table and the client's handle carry separate flags. Both are set here; clearing
    // just the client's, as the last test does, gets a put refused.
    cluster_->tables().SetSecure(tableFid_, true);
    table_->SetWireSecure(true);
  }
  // Finds the tablet for the key, then fetches the row from it. The result is DBGetRPC's own, and
  // data is overwritten on failure too, so a caller can check that a failed call delivered no
  // bytes.
  int Get(const std::string &key, std::string *data) {
    TabletEntry tablet;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed lookup is recorded and the call still goes ahead.
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, key, &tablet, false), 0);
    fs::GetRequest request;
    fs::GetResponse response;
    request.add_rows()->set_key(key);
    Arena arena(TagMisc);
    iovec iov{nullptr, 0};
    const int result =
        DBGetRPC(client_, table_.get(), tablet.fid, &request, &response, &iov, &arena);
    // The bytes are copied before the arena and response go out of scope. A base pointer left null
    // is replaced by an empty literal, so that assign is not given a null pointer.
    data->assign(iov.iov_base ? static_cast<char *>(iov.iov_base) : "", iov.iov_len);
    return result;
  }
};

TEST_F(SecureTableTest, RowsTravelEncryptedBothWays) {
  ASSERT_TRUE(client_->isSecure());
  ASSERT_EQ(PutRows(1, 1, 20000), 0);
  auto puts = cluster_->switchboard().Requests(kTable, 1);
  ASSERT_EQ(puts.size(), 1u);
  fs::PutRequest sent;
  ASSERT_TRUE(sent.ParseFromString(puts[0].message));
  // The encrypted length counts the row key as well as the value, and is 32 bytes longer than the
  // two together. The bulk data must have exactly the size the request announces.
  EXPECT_EQ(sent.encryptedlen(), RowKey(1).size() + 20000 + 32);
  EXPECT_EQ(puts[0].bulk_bytes, sent.encryptedlen());
  EXPECT_EQ(sent.putkey().key().size(), 32u);

  std::string data;
  ASSERT_EQ(Get(RowKey(1), &data), 0);
  EXPECT_EQ(data, RowValue(1, 20000));

  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, "", &tablet, false), 0);
  // Starting from null and zero leaves it to DBScanRPC to provide the memory. The test then owns
  // it and must release it with free, not delete.
  char *buffer = nullptr;
  uint64_t capacity = 0, length = 0;
  fs::ScanRequest request;
  fs::ScanResponse response;
  ASSERT_EQ(DBScanRPC(client_, table_.get(), tablet.fid, &request, &response, nullptr, nullptr,
                      &buffer, &capacity, &length),
            0);
  EXPECT_TRUE(response.has_scankey());
  // The length is that of the decrypted rows, key plus value, without the 32 bytes seen on the
  // put.
  EXPECT_EQ(length, RowKey(1).size() + 20000);
  EXPECT_EQ(capacity, length);
  // The value follows directly after the key bytes, so skipping the key's length lands on its
  // first byte.
  EXPECT_EQ(std::string(buffer + RowKey(1).size(), 20000), RowValue(1, 20000));
  free(buffer);
}

// The server decides whether reply rows travel encrypted: rows it sends
// plain are taken as they come, rows that do not decrypt never reach the
// caller.
TEST_F(SecureTableTest, ReplyRowsAreDecryptedOnlyWhenTheServerSentAKey) {
  ASSERT_EQ(PutRows(1, 1), 0);
  struct Case {
    TableQuirk quirk;
    int result;
    std::string data;
  } cases[] = {{TableQuirk::kPlainReply, 0, RowValue(1, 100)}, {TableQuirk::kBadCipher, 22, ""}};
  for (const Case &c : cases) {
    // A quirk is expected to last for one reply. The second pass must see the bad cipher alone,
    // and the Get after the loop, with no quirk added, must read the row normally again.
    cluster_->tables().AddQuirk(c.quirk);
    std::string data;
    EXPECT_EQ(Get(RowKey(1), &data), c.result);
    EXPECT_EQ(data, c.data);
  }
  std::string data;
  EXPECT_EQ(Get(RowKey(1), &data), 0);
  EXPECT_EQ(data, RowValue(1, 100));
}

TEST_F(SecureTableTest, RetriesAfterAKeyRepairSendTheSameEncryptedPayload) {
  CountingRefresher refresher;
  table_->SetRefresher(&refresher);
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, "u", &tablet, false), 0);
  std::string payload = "u" + std::string(10000 - 1, 'x');
  std::vector<iovec> rows{{payload.data(), payload.size()}};
  fs::UpdateAndGetRequest request;
  fs::CompressedRow *row = request.add_rows()->add_rows();
  // The lengths say how the payload divides: 1 key byte and 9999 value bytes make up the 10000
  // bytes in rows, so they must change together.
  row->set_keylen(1);
  row->add_familyindexes()->set_valuelen(9999);
  fs::UpdateAndGetResponse response;
  // The first try is answered with 42 from the script, which leads to one refresh and a second try
  // that the simulated server handles itself.
  cluster_->switchboard().Script(kTable, 8, {Outcome::Status(42)});
  ASSERT_EQ(DBUpdateAndGetRPC(client_, table_.get(), tablet.fid, &request, &response, rows), 0);
  EXPECT_EQ(refresher.calls, 1);
  auto sent = cluster_->switchboard().Requests(kTable, 8);
  ASSERT_EQ(sent.size(), 2u);
  fs::UpdateAndGetRequest first, second;
  ASSERT_TRUE(first.ParseFromString(sent[0].message));
  ASSERT_TRUE(second.ParseFromString(sent[1].message));
  // 10000 payload bytes plus 32 give 10032, on the first try and again as bulk data on the second.
  // Equal keys show that the retry did not pick a new one.
  EXPECT_EQ(first.encryptedlen(), 10032u);
  EXPECT_EQ(sent[1].bulk_bytes, 10032u);
  EXPECT_EQ(first.putencryptkey().key(), second.putencryptkey().key());
  ASSERT_EQ(response.rows_size(), 1);
  // The scripted answer stored nothing, so the row comes from the second try alone.
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 1u);
}

// The server of a secure connection already shares a key with the client:
// row payloads travel under it, for puts and update-and-gets alike, and
// each try that found its server says where the table's wire encryption
// comes from.
TEST_F(SecureTableTest, PayloadsTravelUnderTheConnectionsSessionKey) {
  CountingRefresher refresher;
  table_->SetRefresher(&refresher);
  ASSERT_EQ(PutRows(1, 1, 100), 0);
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, "u", &tablet, false), 0);
  int serverIndex = 0, error = 0;
  RpcBinding *binding =
      client_->locations()->GetBinding(tablet.fid.cid, true, &serverIndex, &error, false);
  ASSERT_NE(binding, nullptr);
  ASSERT_NE(binding->CurrentSessionKey(), nullptr);
  // Taken as a copy, so the value compared against stays fixed while further calls use the
  // connection.
  const fs::Key session = *binding->CurrentSessionKey();

  auto puts = cluster_->switchboard().Requests(kTable, 1);
  ASSERT_EQ(puts.size(), 1u);
  fs::PutRequest put;
  ASSERT_TRUE(put.ParseFromString(puts[0].message));
  EXPECT_EQ(put.putkey().key(), session.key());

  std::string payload = "u" + std::string(99, 'x');
  std::vector<iovec> rows{{payload.data(), payload.size()}};
  fs::UpdateAndGetRequest request;
  fs::CompressedRow *row = request.add_rows()->add_rows();
  row->set_keylen(1);
  row->add_familyindexes()->set_valuelen(99);
  fs::UpdateAndGetResponse response;
  // Forces a second try, so that the key and the trace line can be checked on a retry as well as
  // on a first send.
  cluster_->switchboard().Script(kTable, 8, {Outcome::Status(42)});
  // TraceOf returns the captured text, so the call's result leaves the lambda by reference.
  // Starting at -1 makes the check below fail if the lambda never ran.
  int result = -1;
  const std::string trace = testing_support::TraceOf({TraceModule::Client}, [&] {
    result = DBUpdateAndGetRPC(client_, table_.get(), tablet.fid, &request, &response, rows);
  });
  ASSERT_EQ(result, 0);
  auto sent = cluster_->switchboard().Requests(kTable, 8);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto &each : sent) {
    fs::UpdateAndGetRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(each.message));
    EXPECT_EQ(parsed.putencryptkey().key(), session.key());
  }
  size_t lines = 0;
  // Counts the matches by resuming one character past the last one; two tries must give two lines.
  for (size_t at = trace.find("DBUpdateAndGetRPC: wire encryption from policies is");
       at != std::string::npos;
       at = trace.find("DBUpdateAndGetRPC: wire encryption from policies is", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << trace;
  // One row from PutRows and one from the update-and-get.
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 2u);
}

TEST_F(SecureTableTest, APlainPutToASecureTableIsRefusedByTheServer) {
  // Clears the client's flag while the server's table stays secure from SetUp. The put must come
  // back with 42 and leave no row behind.
  table_->SetWireSecure(false);
  EXPECT_EQ(PutRows(1, 1), 42);
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 0u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
