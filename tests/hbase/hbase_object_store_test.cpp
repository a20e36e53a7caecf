// Object-store puts and deletes: the row information their cells set, and
// the version ids and schema versions the simulated server returns for
// them through the mutation's result.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hbase/mutation_handle.h"
#include "hbase/object_store_api.h"
#include "hbase_cluster.h"
#include "ostracommon.pb.h"
#include "support/trace_capture.h"
#include "testcluster/cluster.h"
#include "testcluster/table_model.h"
#include "testcluster/table_row_info.h"

namespace tesk {
namespace {

// The cell tests build puts and deletes without a cluster and read the row information straight
// from the mutation behind the handle. The fixture tests send such mutations and check what came
// back and what the server holds. There KeepVersionId copies the version id and schema version
// into a WriteOutcome, destroys the result and then hits the latch. Puts created with type 5 and
// deletes created with type 7 carry row information, while a put of type 1 has none.
enum CellKind { kPutCell, kPutDeleteCell, kDeleteCell };

// One cell and what it should leave behind. The error, the flags and whether the cell is stored
// are separate expectations because they vary independently: byPassGov sets a flag without being
// stored, and "sizf" is stored without setting one.
struct ClassifyCase {
  const char *name;
  CellKind kind;
  std::string qualifier;
  std::string value;
  int64_t ts;
  int32_t err;
  uint64_t flags;
  bool stored;
  uint64_t size = 0;       // field 2 when set
  uint64_t retention = 0;  // field 3 when set
  bool objectPart = false;
  const char *tagVersion = nullptr;
};

// The length is given because the bytes begin with zeros, and a string built from the pointer
// alone would end up empty. Read with the most significant byte first, the 1 in the seventh place
// gives 1 * 256 = 256.
const std::string kEightBytes256("\0\0\0\0\0\0\1\0", 8);

TEST(HbaseObjectStoreCellsTest, CellsSetRowInformation) {
  // The same eight bytes land in field 2 for "size" and in field 3 for "olr". Fewer than eight
  // bytes are refused with 22, and nothing is stored. An "olm" value has to match as a whole, so
  // "cg" sets neither the flag of "c" nor that of "g". For "tv", the value 5 gives the tag version
  // 4, one less, while 1 and text that is not a number give none; 64 characters are too many and
  // are refused.
  const ClassifyCase cases[] = {
      {"size", kPutCell, "size", kEightBytes256, INT64_MAX, 0, 0, true, 256},
      {"short size", kPutCell, "size", "abcd", INT64_MAX, 22, 0, false},
      // A longer value gives its first 8 bytes.
      {"long size", kPutCell, "size", kEightBytes256 + "xyz", INT64_MAX, 0, 0, true, 256},
      {"long olr", kPutCell, "olr", kEightBytes256 + "x", INT64_MAX, 0, 0x80, true, 0, 256},
      {"olr", kPutCell, "olr", kEightBytes256, INT64_MAX, 0, 0x80, true, 0, 256},
      {"olr deleted", kDeleteCell, "olr", "", INT64_MAX, 0, 0x100, true},
      {"bypass", kPutCell, "byPassGov", "1", INT64_MAX, 0, 0x8000, false},
      {"olm c", kPutCell, "olm", "c", INT64_MAX, 0, 0x200, true},
      {"olm g", kPutCell, "olm", "g", INT64_MAX, 0, 0x400, true},
      {"olm other", kPutCell, "olm", "cg", INT64_MAX, 0, 0, true},
      {"tv 5", kPutCell, "tv", "5", INT64_MAX, 0, 0x20, true, 0, 0, false, "4"},
      {"tv 1", kPutCell, "tv", "1", INT64_MAX, 0, 0x20, true},
      {"tv text", kPutCell, "tv", "v7", INT64_MAX, 0, 0x20, true},
      {"tv too long", kPutCell, "tv", std::string(64, '9'), INT64_MAX, 22, 0, false},
      {"oll", kPutCell, "oll", "x", INT64_MAX, 0, 0x800, true},
      {"oll deleted by a put", kPutDeleteCell, "oll", "", INT64_MAX, 0, 0x1000, true},
      {"oll deleted", kDeleteCell, "oll", "", 5, 0, 0x1000, true},
      // A put cell at time 18 stays a put cell.
      {"oll at 18", kPutCell, "oll", "x", 18, 0, 0x800, true},
      {"in progress", kPutCell, "inProgress", "x", INT64_MAX, 0, 0x4, true},
      {"in progress deleted", kDeleteCell, "inProgress", "", INT64_MAX, 0, 0x8, true},
      {"dm deleted", kDeleteCell, "dm", "", INT64_MAX, 0, 0, true},
      {"object part", kPutCell, "objPart", "x", INT64_MAX, 0, 0, true, 0, 0, true},
      {"etag acl mpc pm", kPutCell, "etag", "x", INT64_MAX, 0, 0x40, true},
      {"same length other name", kPutCell, "sizf", kEightBytes256, INT64_MAX, 0, 0, true},
  };
  for (const ClassifyCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own mutation, so the flags and sizes checked come from a single cell.
    hb_mutation_t m = nullptr;
    int32_t err;
    if (c.kind == kDeleteCell) {
      ASSERT_EQ(hb_delete_create_with_type(U("k"), 1, &m, 7), 0);
      err = hb_delete_add_column(m, U("cf"), 2, Bytes(c.qualifier), c.qualifier.size(), c.ts);
    } else {
      ASSERT_EQ(hb_put_create_with_type(U("k"), 1, &m, 5), 0);
      // A put can also carry the deletion of a column. For "oll" it sets 0x1000, the same flag as
      // a real delete, where an ordinary put cell sets 0x800.
      err = c.kind == kPutDeleteCell
                ? hb_put_delete_column(m, U("cf"), 2, Bytes(c.qualifier), c.qualifier.size(),
                                       c.ts)
                : hb_put_add_ts_column(m, U("cf"), 2, Bytes(c.qualifier), c.qualifier.size(),
                                       Bytes(c.value), c.value.size(), c.ts);
    }
    EXPECT_EQ(err, c.err);
    TeskCPut *put = AsMutation(m)->put();
    ASSERT_NE(put->indexInfo, nullptr);
    const fs::OSTRARowInfo &info = put->indexInfo->rowInfo;
    // Checked for refused cells as well: a call that answers 22 must leave the flags at 0.
    EXPECT_EQ(info.actions(), c.flags);
    EXPECT_EQ(put->GetCellCount(), c.stored ? 1u : 0u);
    EXPECT_EQ(info.num2(), c.size);
    EXPECT_EQ(info.num3(), c.retention);
    EXPECT_EQ(info.flag22(), c.objectPart);
    const char *tag = put->indexInfo->TagVersion();
    // The string comparison accepts two null pointers as equal but keeps null apart from an empty
    // string, so a case without a tag version needs a real null.
    EXPECT_STREQ(tag, c.tagVersion);
    hb_mutation_destroy(m);
  }
  // Flags gather over the cells; a plain put carries no row information.
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create_with_type(U("k"), 1, &put, 5), 0);
  // Four cells in one put have to add up to 0x6012. If a cell replaced the flags instead of adding
  // its own, only the last one's would remain.
  for (const char *q : {"acl", "mpc", "pm", "dm"}) {
    ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U(q), std::strlen(q), U("x"), 1), 0);
  }
  EXPECT_EQ(AsMutation(put)->put()->indexInfo->rowInfo.actions(), 0x2000u | 0x4000 | 0x10 | 0x2);
  hb_mutation_destroy(put);
  ASSERT_EQ(hb_put_create_with_type(U("k"), 1, &put, 1), 0);
  // In a put of type 1 this qualifier is an ordinary column: the cell is stored, whereas the type
  // 5 put above keeps only its flag.
  ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("byPassGov"), 9, U("x"), 1), 0);
  EXPECT_EQ(AsMutation(put)->put()->indexInfo, nullptr);
  EXPECT_EQ(AsMutation(put)->put()->GetCellCount(), 1u);
  hb_mutation_destroy(put);
}

TEST(HbaseObjectStoreCellsTest, RefusalsAnswer22) {
  hb_put_t put = nullptr;
  hb_delete_t del = nullptr;
  EXPECT_EQ(hb_put_create_with_type(U("k"), 1, nullptr, 5), 22);
  EXPECT_EQ(hb_delete_create_with_type(U("k"), 1, nullptr, 7), 22);
  EXPECT_EQ(hb_put_create_with_type(U("k"), 1, &put, 6), 22);
  EXPECT_EQ(put, nullptr);
  ASSERT_EQ(hb_put_create_with_type(U("k"), 1, &put, 5), 0);
  ASSERT_EQ(hb_delete_create_with_type(U("k"), 1, &del, 7), 0);
  EXPECT_EQ(hb_put_delete_column(nullptr, U("cf"), 2, U("q"), 1, 1), 22);
  EXPECT_EQ(hb_put_delete_column(put, nullptr, 2, U("q"), 1, 1), 22);
  EXPECT_EQ(hb_put_delete_column(put, U("cf"), 0, U("q"), 1, 1), 22);
  EXPECT_EQ(hb_put_delete_column(put, U("cf"), 2, U("q"), 1, -1), 22);
  // Put and delete handles are interchangeable to the compiler, so the kind has to be checked at
  // run time. The row option below is tried on a put for the same reason.
  EXPECT_EQ(hb_put_delete_column(del, U("cf"), 2, U("q"), 1, 1), 22);
  // The qualifier is optional.
  EXPECT_EQ(hb_put_delete_column(put, U("cf"), 2, nullptr, 0, 1), 0);
  EXPECT_EQ(hb_delete_set_row_option(nullptr, 1), 22);
  EXPECT_EQ(hb_delete_set_row_option(put, 1), 22);
  EXPECT_EQ(hb_delete_set_row_option(del, 42), 0);
  EXPECT_EQ(AsMutation(del)->put()->rowValue, 42u);
  int64_t version = 0;
  const unsigned char *id = nullptr;
  size_t idLength = 0;
  EXPECT_EQ(HbResultGetSchemaVersion(nullptr, &version), 22);
  EXPECT_EQ(HbResultGetVersionId(nullptr, &id, &idLength), 22);
  hb_mutation_destroy(put);
  hb_mutation_destroy(del);
}

// The schema version starts at -1, so a test that expects it above 0 also proves that the callback
// set it.
struct WriteOutcome {
  CallbackLatch latch;
  std::string versionId;
  int64_t schemaVersion = -1;
};

void KeepVersionId(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *data) {
  auto *outcome = static_cast<WriteOutcome *>(data);
  if (result != nullptr) {
    const unsigned char *id = nullptr;
    size_t length = 0;
    EXPECT_EQ(HbResultGetVersionId(result, &id, &length), 0);
    // A null id with return value 0 means that the row has no version id, and the string stays
    // empty. Otherwise the bytes are copied now, before the result is destroyed below.
    if (id != nullptr) outcome->versionId.assign(reinterpret_cast<const char *>(id), length);
    // The refusals of a null output pointer are tried here because they need a real result.
    EXPECT_EQ(HbResultGetVersionId(result, nullptr, &length), 22);
    EXPECT_EQ(HbResultGetSchemaVersion(result, &outcome->schemaVersion), 0);
    EXPECT_EQ(HbResultGetSchemaVersion(result, nullptr), 22);
    hb_result_destroy(result);
  }
  outcome->latch.Hit(err);
}

// Sends an object-store put of "size" and "data" for `key` on the table;
// with `versioned` the server is asked for a version id.
class HbaseObjectStoreTest : public HbaseTableTest {
 protected:
  // A failed assertion in this helper returns to the caller without ending the test, so the
  // callers compare the recorded errors themselves. The put is destroyed only after its callback
  // has run.
  void PutObject(const std::string &key, bool versioned, WriteOutcome *outcome) {
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create_with_type(Bytes(key), key.size(), &put, 5), 0);
    ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("size"), 4, Bytes(kEightBytes256), 8), 0);
    ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("data"), 4, U("payload"), 7), 0);
    AsMutation(put)->row->SetGenerateVersionId(versioned);
    ASSERT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
    // Sends the put without waiting for a flush, since nothing here flushes before the wait on the
    // latch.
    ASSERT_EQ(hb_mutation_set_bufferable(put, false), 0);
    ASSERT_EQ(hb_mutation_send(client_, put, KeepVersionId, outcome), 0);
    outcome->latch.WaitFor(1);
    hb_mutation_destroy(put);
  }
};

TEST_F(HbaseObjectStoreTest, VersionedPutsGetTheServersVersionIds) {
  WriteOutcome first, second, plain;
  PutObject("obj", true, &first);
  PutObject("obj2", true, &second);
  PutObject("obj3", false, &plain);
  // Comparing the whole list checks two things at once: one callback, and error 0.
  EXPECT_EQ(first.latch.errors(), std::vector<int32_t>{0});
  // The ids are predictable because PutObject waits for each callback before the next put is sent.
  EXPECT_EQ(first.versionId, "0000000001");
  EXPECT_EQ(second.versionId, "0000000002");
  EXPECT_GT(first.schemaVersion, 0);
  // Without the version-id action the row has no version id.
  EXPECT_EQ(plain.latch.errors(), std::vector<int32_t>{0});
  EXPECT_EQ(plain.versionId, "");
  // The server holds the row information each row came with.
  const std::map<std::string, std::string> rows =
      testcluster::RowInfoOf(&HbaseSimCluster()->tables(), tableFid_);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto &[key, bytes] : rows) {
    fs::OSTRARowInfo info;
    ASSERT_TRUE(info.ParseFromString(bytes));
    EXPECT_EQ(info.num2(), 256u) << key;
    // The lowest bit is the request for a version id: set for obj and obj2, clear for obj3. The
    // key is matched by its beginning, so bytes after the name do no harm.
    EXPECT_EQ(info.actions() & 1, key.rfind("obj3", 0) == 0 ? 0u : 1u) << key;
  }
}

// The flush names each version id it keeps for its row.
TEST_F(HbaseObjectStoreTest, TheFlushNamesTheVersionIdItKeeps) {
  WriteOutcome first;
  const std::string lines =
      testing_support::TraceOf({TraceModule::DB}, [&] { PutObject("obj", true, &first); });
  EXPECT_EQ(first.versionId, "0000000001");
  EXPECT_NE(lines.find("OSTRAPut GenVersionId splitop index:0 real index:0 versionId0000000001"),
            std::string::npos)
      << lines;
}

TEST_F(HbaseObjectStoreTest, ObjectStoreDeleteRemovesTheRow) {
  WriteOutcome written;
  PutObject("gone", false, &written);
  // The row has to be written for certain, or finding nothing later would prove nothing about the
  // delete.
  ASSERT_EQ(written.latch.errors(), std::vector<int32_t>{0});
  hb_delete_t del = nullptr;
  ASSERT_EQ(hb_delete_create_with_type(U("gone"), 4, &del, 7), 0);
  ASSERT_EQ(hb_delete_set_row_option(del, 7), 0);
  ASSERT_EQ(hb_mutation_set_table(del, table_.data(), table_.size()), 0);
  WriteOutcome deleted;
  ASSERT_EQ(hb_mutation_send(client_, del, KeepVersionId, &deleted), 0);
  // Unlike the puts, this delete is not marked as unbufferable, so it is flushed before the latch
  // is read.
  Flush();
  EXPECT_EQ(deleted.latch.errors(), std::vector<int32_t>{0});
  hb_mutation_destroy(del);
  hb_result_t result = nullptr;
  ASSERT_EQ(GetRow("gone", &result), 0);
  size_t count = 0;
  if (result != nullptr) {
    EXPECT_EQ(hb_result_get_cell_count(result, &count), 0);
    hb_result_destroy(result);
  }
  // The count stays 0 for a null result too, so a missing row and a row without cells both pass.
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace tesk
