// The write operations every front end calls, against the simulated table
// server: lists of puts and deletes through the put buffers (with the
// number of puts each call took over), row mutations as one unit, and
// appends, increments and check-and-puts sent straight to the row's tablet,
// also after the tablet split under the client.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <deque>
#include <string>
#include <vector>

#include "table/c/c_increment.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "support/protoc_tool.h"
#include "table/put/api_common_writes.h"
#include "table/put/put_encode.h"
#include "table/put/table_puts.h"
#include "table/table_fixture.h"
#include "table/table_layer.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int32_t kDefaultFamily = 1;

class CommonWritesTest : public TableTest {
 protected:
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  // A put (or, for a delete kind, a delete) of RowKey(i) with one cell of
  // the default family holding `value`; `valueLength` may claim more bytes
  // than `value` has (the put is then refused before any is read).
  TeskCPut *Put(int i, uint8_t kind, const std::string &value, uint64_t valueLength = 0) {
    keys_.push_back(RowKey(i));
    values_.push_back(value);
    const std::string &key = keys_.back();
    auto *put = new TeskCPut(kind, reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                             false, false, false, 0, 0);
    if (!value.empty()) {
      put->familyList->AddColumn("default", 7, nullptr, 0, true, kDefaultFamily, nullptr, 0)
          ->AddCell("q", 1, values_.back().data(),
                    valueLength != 0 ? valueLength : values_.back().size(), 0, 0, 7, false);
    }
    return put;
  }
  // Whether RowKey(i) serves a cell; `value` gets its newest default one.
  bool Stored(int i, std::string *value = nullptr) {
    const testcluster::SimCells cells = cluster_->tables().LiveCells(tableFid_, RowKey(i));
    for (const testcluster::SimCell &cell : cells) {
      if (value != nullptr && cell.family == kDefaultFamily) {
        *value = cell.value;
        break;
      }
    }
    return !cells.empty();
  }
  // Splits the table inside the tablet the client has cached for the
  // rows 100 to 400, so that a send to it is refused as out of range.
  void SplitUnderTheClient() {
    ASSERT_EQ(PutRows(100, 1), 0);
    cluster_->tables().Split(tableFid_, RowKey(250));
  }

  std::deque<std::string> keys_, values_;
};

TEST_F(CommonWritesTest, ListsOfPutsTellHowManyTheyTook) {
  // A put of no cells is taken and goes; a refused put ends the list.
  struct Case {
    const char *name;
    std::vector<uint64_t> claimed;  // per put: 0 plain, 1 no cells, else a claimed length
    int result;
    size_t taken;
    std::vector<bool> written;
  } cases[] = {
      {"all taken", {0, 1, 0}, 0, 3, {true, false, true}},
      {"the second too large", {0, TablePuts::kMaxRowSize, 0}, TablePuts::kTooLarge, 1,
       {true, false, false}},
      {"the first too large", {TablePuts::kMaxRowSize, 0}, TablePuts::kTooLarge, 0,
       {false, false}},
  };
  int base = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    base += 10;
    std::vector<ApiCommonPut *> puts;
    for (size_t k = 0; k < c.claimed.size(); ++k) {
      const uint64_t claimed = c.claimed[k];
      puts.push_back(Put(base + static_cast<int>(k), TYPE_PUT_ROW, claimed == 1 ? "" : "value",
                         claimed > 1 ? claimed : 0));
    }
    size_t taken = 99;
    EXPECT_EQ(apiCommonPutOrDeleteRPC(puts, table_.get(), client_, true, true, false, &taken),
              c.result);
    EXPECT_EQ(taken, c.taken);
    // What was not taken is still the caller's.
    for (size_t k = taken; k < puts.size(); ++k) delete puts[k];
    for (size_t k = 0; k < c.written.size(); ++k) {
      EXPECT_EQ(Stored(base + static_cast<int>(k)), c.written[k]) << "put " << k;
    }
  }
  // A failed background flush is reported once: to the next list of puts
  // (nothing taken) or to the next flush.
  table_->SetBackgroundError(13);
  std::vector<ApiCommonPut *> refused = {Put(90, TYPE_PUT_ROW, "v")};
  size_t taken = 99;
  EXPECT_EQ(apiCommonPutOrDeleteRPC(refused, table_.get(), client_, true, true, false, &taken),
            TablePuts::kEarlierFlushFailed);
  EXPECT_EQ(taken, 0u);
  delete refused[0];
  EXPECT_EQ(ApiCommonFlushPuts(client_, table_.get()), 0);
  table_->SetBackgroundError(13);
  EXPECT_EQ(ApiCommonFlushPuts(client_, table_.get()), TablePuts::kEarlierFlushFailed);
  EXPECT_EQ(ApiCommonFlushPuts(client_, table_.get()), 0);
}

TEST_F(CommonWritesTest, BufferedPutsWaitForTheFlushAndDeletesRemoveRows) {
  std::vector<ApiCommonPut *> puts = {Put(1, TYPE_PUT_ROW, "one"), Put(2, TYPE_PUT_ROW, "two")};
  size_t taken = 0;
  ASSERT_EQ(apiCommonPutOrDeleteRPC(puts, table_.get(), client_, false, false, false, &taken), 0);
  EXPECT_EQ(taken, 2u);
  EXPECT_FALSE(Stored(1));  // still in the table's buffers
  ASSERT_EQ(ApiCommonFlushPuts(client_, table_.get()), 0);
  std::string value;
  ASSERT_TRUE(Stored(1, &value));
  EXPECT_EQ(value.substr(value.size() - 3), "one");
  std::vector<ApiCommonPut *> deletes = {Put(1, TYPE_DELETE_ROW, "")};
  ASSERT_EQ(apiCommonPutOrDeleteRPC(deletes, table_.get(), client_, true, true, false, &taken), 0);
  EXPECT_EQ(taken, 1u);
  EXPECT_FALSE(Stored(1));
  EXPECT_TRUE(Stored(2));
}

TEST_F(CommonWritesTest, ARowMutationIsBufferedWholeOrNotAtAll) {
  std::vector<ApiCommonPut *> whole = {Put(5, TYPE_PUT_ROW, "a"), Put(5, TYPE_PUT_ROW, ""),
                                       Put(5, TYPE_PUT_ROW, "b")};
  size_t taken = 0;
  ASSERT_EQ(apiCommonPutOrDeleteRPC(whole, table_.get(), client_, true, true, true, &taken), 0);
  EXPECT_EQ(taken, 3u);
  EXPECT_TRUE(Stored(5));
  // Too large together: the puts before the one that made it so go with
  // the refusal, that one and the rest stay the caller's.
  std::vector<ApiCommonPut *> large = {Put(6, TYPE_PUT_ROW, "a"),
                                       Put(6, TYPE_PUT_ROW, "b", TablePuts::kMaxRowSize),
                                       Put(6, TYPE_PUT_ROW, "c")};
  ASSERT_EQ(apiCommonPutOrDeleteRPC(large, table_.get(), client_, true, true, true, &taken),
            TablePuts::kTooLarge);
  EXPECT_EQ(taken, 1u);
  for (size_t k = taken; k < large.size(); ++k) delete large[k];
  EXPECT_FALSE(Stored(6));
}

TEST_F(CommonWritesTest, AppendsIncrementsAndCheckAndPutsGoStraightToTheRowsTablet) {
  SplitUnderTheClient();
  // Append: the values grow at the server, the new ones come back.
  for (const char *piece : {"ab", "cd"}) {
    TeskCPut *append = Put(300, TYPE_PUT_ROW, piece);
    EXPECT_EQ(apiCommonAppendRPC(append, table_.get(), client_, true, true), 0) << piece;
    delete append;
  }
  std::string appended;
  ASSERT_TRUE(Stored(300, &appended));
  EXPECT_EQ(appended, "abcd");
  // A buffered kind is no append.
  TeskCPut *buffered = Put(300, TYPE_PUT_ROW_BUFFERED, "x");
  EXPECT_EQ(apiCommonAppendRPC(buffered, table_.get(), client_, false, false), -22);
  delete buffered;

  // Increment: the counter cell (8 bytes, big-endian) grows by the amounts.
  const std::string key = RowKey(260);
  for (int round = 0; round < 2; ++round) {
    TeskCIncrement increment("t1", 2, nullptr, 0);
    ASSERT_EQ(increment.SetKey(reinterpret_cast<const uint8_t *>(key.data()), key.size()), 0);
    increment.AddIncrementCell("default", 7, "c", 1, 5, 0);
    // The front end names the family's id, as it does for every cell.
    increment.familyList->GetFamily(0)->SetIdAndOffset(kDefaultFamily, 0);
    EXPECT_EQ(apiCommonIncrementRPC(&increment, table_.get(), client_, true), 0);
    delete increment.result;  // a completion would have handed it on
  }
  // Each increment writes the column's newest version (two when they land
  // in different milliseconds); the newest, first, holds the sum.
  const testcluster::SimCells counter = cluster_->tables().LiveCells(tableFid_, key);
  ASSERT_FALSE(counter.empty());
  ASSERT_LE(counter.size(), 2u);
  for (const auto &cell : counter) EXPECT_EQ(cell.qualifier, "c");
  EXPECT_EQ(counter[0].value, std::string("\0\0\0\0\0\0\0\x0a", 8));

  // Check-and-put without a compare operation: applied while the row has
  // no data in the family, not afterwards.
  const std::string family = "default";
  const KeyBytes familyBytes{reinterpret_cast<const uint8_t *>(family.data()), family.size()};
  for (bool applies : {true, false}) {
    TeskCPut *put = Put(270, TYPE_PUT_ROW, applies ? "first" : "second");
    const KeyBytes rowKey = *put->GetKey();
    put->ReleaseKey();
    EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(put, table_.get(), client_, true, 0, rowKey,
                                              &familyBytes, nullptr, false),
              0);
    EXPECT_EQ(put->GetStatus(), applies);
    delete put;
  }
  std::string value;
  ASSERT_TRUE(Stored(270, &value));
  EXPECT_NE(value.find("first"), std::string::npos);
  // A whole-row delete under the same condition with NO_OP always holds.
  TeskCPut *remove = Put(270, TYPE_DELETE_ROW, "");
  const KeyBytes rowKey = *remove->GetKey();
  remove->ReleaseKey();
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(remove, table_.get(), client_, false, 6, rowKey,
                                            &familyBytes, nullptr, true),
            0);
  EXPECT_TRUE(remove->GetStatus());
  delete remove;
  EXPECT_FALSE(Stored(270));
  TeskCPut *bufferedCheck = Put(271, TYPE_PUT_ROW_BUFFERED, "x");
  EXPECT_EQ(apiCommonCheckAndPutOrDeleteRPC(bufferedCheck, table_.get(), client_, false, 0,
                                            rowKey, nullptr, nullptr, false),
            -22);
  delete bufferedCheck;
}

// XOR of the bytes read as little-endian 32-bit words, the last one padded
// with zero bytes.
uint32_t WordXor(std::string bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<uint8_t>(bytes[i + b]);
    sum ^= word;
  }
  return sum;
}

TEST_F(CommonWritesTest, AConditionalRowListsItsPutsAndEndsWithTheCondition) {
  TeskCPut *put = Put(7, TYPE_PUT_ROW, "first");
  TeskCPut *empty = Put(7, TYPE_PUT_ROW, "");
  TeskCPut *remove = Put(7, TYPE_DELETE_ROW, "");
  const std::string key = RowKey(7), condition = "COND";
  IovBuffer payload;
  fs::UpdateAndGetRequest_RowWithCondition row;
  ASSERT_EQ(payload.PrepareCompressedRowWithCond(
                KeyBytes{reinterpret_cast<const uint8_t *>(key.data()), key.size()}, &condition,
                {put, empty, remove}, &row, false),
            0);
  // Read back by Debian's protoc: two rows (the empty put is skipped), the
  // second a row delete, and the condition's length.
  const std::string text = testing::ProtocDecode("tesk.fs.UpdateAndGetRequest.RowWithCondition",
                                                 row.SerializeAsString());
  EXPECT_NE(text.find("num3: 4"), std::string::npos) << text;
  EXPECT_NE(text.find("deleterow: true"), std::string::npos) << text;
  ASSERT_EQ(row.rows_size(), 2);
  std::string bytes;
  for (const iovec &v : payload.Vectors())
    bytes.append(static_cast<const char *>(v.iov_base), v.iov_len);
  size_t offset = 0;
  for (const fs::CompressedRow &r : row.rows()) {
    EXPECT_EQ(r.keylen(), key.size());
    ASSERT_LE(offset + r.rowlen(), bytes.size());
    const std::string rowBytes = bytes.substr(offset, r.rowlen());
    EXPECT_EQ(rowBytes.substr(0, key.size()), key);
    if (r.has_rowchecksum()) {
      EXPECT_EQ(r.rowchecksum(), WordXor(rowBytes));
    }
    offset += r.rowlen();
  }
  EXPECT_EQ(bytes.substr(offset), condition);
  // Without puts there is no row.
  IovBuffer none;
  fs::UpdateAndGetRequest_RowWithCondition nothing;
  EXPECT_EQ(none.PrepareCompressedRowWithCond(KeyBytes{nullptr, 0}, nullptr, {}, &nothing, false),
            22);
  for (TeskCPut *p : {put, empty, remove}) delete p;
}

TEST_F(CommonWritesTest, DirectWritesReportTheServersRefusal) {
  struct Case {
    uint16_t proc;
    int status;
  } cases[] = {{6, 13}, {4, 22}, {5, 130}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.proc);
    cluster_->switchboard().Script(35, c.proc, {testcluster::Outcome::Status(c.status)});
    int result = 0;
    if (c.proc == 6) {
      TeskCPut *append = Put(1, TYPE_PUT_ROW, "v");
      result = apiCommonAppendRPC(append, table_.get(), client_, false, false);
      delete append;
    } else if (c.proc == 4) {
      const std::string key = RowKey(1);
      TeskCIncrement increment("t1", 2, nullptr, 0);
      ASSERT_EQ(increment.SetKey(reinterpret_cast<const uint8_t *>(key.data()), key.size()), 0);
      increment.AddIncrementCell("default", 7, "c", 1, 1, 0);
      increment.familyList->GetFamily(0)->SetIdAndOffset(kDefaultFamily, 0);
      result = apiCommonIncrementRPC(&increment, table_.get(), client_, false);
      delete increment.result;
    } else {
      TeskCPut *put = Put(1, TYPE_PUT_ROW, "v");
      const KeyBytes rowKey = *put->GetKey();
      put->ReleaseKey();
      result = apiCommonCheckAndPutOrDeleteRPC(put, table_.get(), client_, false, 0, rowKey,
                                               nullptr, nullptr, false);
      EXPECT_FALSE(put->GetStatus());
      delete put;
    }
    EXPECT_EQ(result, c.status);
  }
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
