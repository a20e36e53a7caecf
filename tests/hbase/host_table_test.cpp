// The host table as an embedding host uses it: every table slot called
// through its pointer against the simulated cluster, with the host's own
// completion functions in slots 40 and 110 counting each completion and
// copying the rows of the result record while they are valid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hbase/host/host_table.h"
#include "hbase/multiget_api.h"
#include "hbase/mutation_handle.h"
#include "hbase_cluster.h"
#include "ostracommon.pb.h"
#include "testcluster/cluster.h"
#include "testcluster/table_objstore_attrs.h"

namespace tesk {
namespace {

template <typename F>
F Slot(int slot) {
  // Nothing checks F against the entry, so each caller has to spell out the slot's exact function
  // type.
  return reinterpret_cast<F>(HostInterfaceTable[slot]);
}

using NameRef = const char *const *;

// One send as the host sees it: its record and what the completion saw.
struct HostSend {
  // The record starts zeroed, so a completion that fills in nothing reads as no rows.
  HostResultRecord record{};
  std::mutex mutex;
  std::condition_variable done;
  // The fields from here on are written by the completion under `mutex`. A count instead of a flag
  // lets the tests see a second completion.
  int calls = 0;
  int32_t error = -1;
  std::vector<std::string> keys;    // row keys ("" for an empty row)
  std::vector<std::string> values;  // first cell's value of each row
  std::string versionId;
  uint64_t schemaVersion = 0;

  // The completion turns this integer back into a pointer, so a HostSend must stay where it is
  // until Wait has returned.
  uint64_t context() { return reinterpret_cast<uint64_t>(this); }
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a completion that ran before the wait began as well as spurious
    // wakeups.
    done.wait(lock, [&] { return calls > 0; });
    return error;
  }
};

void HostDone(uint64_t context, int32_t error) {
  auto *send = reinterpret_cast<HostSend *>(context);
  std::lock_guard<std::mutex> lock(send->mutex);
  // words[0] is the address of an array of row records, words[1] their number and words[3] the
  // schema version. With a count of 0 the address is never followed.
  const auto *rows = reinterpret_cast<const HostRowRecord *>(send->record.words[0]);
  for (uint64_t i = 0; i < send->record.words[1]; ++i) {
    send->keys.emplace_back(reinterpret_cast<const char *>(rows[i].key), rows[i].keyLength);
    // A row without cells still adds an empty value, so keys[i] and values[i] describe the same
    // row. Keys and values are copied by length, since they need not end in a zero byte.
    send->values.emplace_back(rows[i].cellCount == 0
                                  ? ""
                                  : std::string(reinterpret_cast<const char *>(
                                                    rows[i].cells[0]->value),
                                                rows[i].cells[0]->value_len));
  }
  send->schemaVersion = send->record.words[3];
  send->error = error;
  ++send->calls;
  // Notified with the lock still held: the waiter cannot return and let go of the HostSend until
  // this function has finished with `done`.
  send->done.notify_all();
}

void HostVersionIdDone(uint64_t context, int32_t error) {
  auto *send = reinterpret_cast<HostSend *>(context);
  std::lock_guard<std::mutex> lock(send->mutex);
  // In this completion words[1] and words[2] are the address and length of the version id, not a
  // row count. A zero address means there is none, and versionId stays empty.
  if (send->record.words[1] != 0) {
    send->versionId.assign(reinterpret_cast<const char *>(send->record.words[1]),
                           send->record.words[2]);
  }
  send->schemaVersion = send->record.words[3];
  send->error = error;
  ++send->calls;
  send->done.notify_all();
}

// The bytes of `text`, which must outlive the record.
HostBytes B(const std::string &text) {
  // Only the pointer and length are taken, so a temporary string must not be passed if the record
  // is used after that statement.
  return HostBytes{reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}
// The length stops at the first zero byte; a value that contains zeros has to go through the
// std::string overload.
HostBytes B(const char *literal) {
  return HostBytes{reinterpret_cast<const unsigned char *>(literal), std::strlen(literal)};
}

class HostTableTest : public HbaseTableTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, because table_ and tableFid_, used below, come from it.
    HbaseTableTest::SetUp();
    hostFid_ = HostFid{tableFid_.cid, tableFid_.cinum, tableFid_.uniq};
    // The completion functions are in place before the first send, since the slots report through
    // them.
    HostInterfaceTable[kHostCompletionSlot] = reinterpret_cast<void *>(HostDone);
    HostInterfaceTable[kHostVersionIdCompletionSlot] =
        reinterpret_cast<void *>(HostVersionIdDone);
    uint64_t fenn = 0;
    ASSERT_EQ(Slot<int32_t (*)(const char *, void *, hb_connection_t *, uint64_t *)>(
                  kHostConnect)(nullptr, nullptr, &hostConnection_, &fenn),
              0);
    EXPECT_NE(fenn, 0u);
    ASSERT_EQ(Slot<int32_t (*)(hb_connection_t, hb_client_t *)>(kHostClientCreate)(
                  hostConnection_, &hostClient_),
              0);
    // This is a view into table_, so table_ must not change while the test runs.
    tableBytes_ = B(table_);
  }
  void TearDown() override {
    // Teardown runs in reverse order: the client, a wait for its destroy to answer, the
    // connection, and only then the completion slots, so that they are not emptied while the
    // client can still report.
    HostSend destroyed;
    Slot<int32_t (*)(hb_client_t, hb_client_destroy_cb, void *)>(kHostClientDestroy)(
        hostClient_,
        [](int32_t err, hb_client_t, void *send) {
          // HostDone is called directly and not through its slot, so teardown also works after a
          // test has put another function there. The record is still all zeros, so no rows are
          // read.
          HostDone(reinterpret_cast<uint64_t>(send), err);
        },
        &destroyed);
    destroyed.Wait();
    Slot<int32_t (*)(hb_connection_t)>(kHostConnectionDestroy)(hostConnection_);
    HostInterfaceTable[kHostCompletionSlot] = nullptr;
    HostInterfaceTable[kHostVersionIdCompletionSlot] = nullptr;
    HbaseTableTest::TearDown();
  }

  // A put of cf:q = `value` for `key` through slots 60, 62, 65 and 68.
  int32_t HostPut(const std::string &key, const std::string &value) {
    hb_put_t put = nullptr;
    const HostBytes k = B(key), family = B("cf"), qualifier = B("q"), v = B(value);
    EXPECT_EQ(Slot<int32_t (*)(const HostBytes *, hb_put_t *)>(kHostPutCreate)(&k, &put), 0);
    EXPECT_EQ(Slot<int32_t (*)(hb_mutation_t, const HostBytes *)>(kHostMutationSetTable)(
                  put, &tableBytes_),
              0);
    EXPECT_EQ(Slot<int32_t (*)(hb_put_t, const HostBytes *, const HostBytes *,
                               const HostBytes *)>(kHostPutAddColumn)(put, &family, &qualifier,
                                                                       &v),
              0);
    // Not bufferable, so the put does not sit in a buffer while this thread waits for its
    // completion.
    EXPECT_EQ(Slot<int32_t (*)(hb_mutation_t, bool)>(kHostMutationSetBufferable)(put, false), 0);
    HostSend send;
    EXPECT_EQ(Slot<int32_t (*)(hb_client_t, hb_mutation_t, uint64_t, HostResultRecord *)>(
                  kHostMutationSend)(hostClient_, put, send.context(), &send.record),
              0);
    // The record, the key and value views and the HostSend are all locals or views of arguments,
    // so the put must complete before this function returns.
    const int32_t err = send.Wait();
    EXPECT_EQ(send.calls, 1);
    // A put hands out no result, so the record carries no schema version.
    EXPECT_EQ(send.schemaVersion, 0u);
    return err;
  }

  // This pair is made and destroyed through the slots, apart from the base fixture's own
  // connection_ and client_.
  hb_connection_t hostConnection_ = nullptr;
  hb_client_t hostClient_ = nullptr;
  HostBytes tableBytes_{};
  HostFid hostFid_{};
};

// A send slot of one kind of handle (called through its own type: a call
// through another function type is undefined).
template <typename Handle>
using SendFn = int32_t (*)(hb_client_t, Handle, uint64_t, HostResultRecord *);

TEST_F(HostTableTest, AdministrationThroughTheSlots) {
  hb_admin_t admin = nullptr;
  ASSERT_EQ(Slot<int32_t (*)(hb_connection_t, hb_admin_t *)>(kHostAdminCreate)(hostConnection_,
                                                                                 &admin),
            0);
  const std::string made = table_ + "-made";
  const char *name = made.c_str();
  // The slots take names by address, so "no namespace" is the address of a null pointer and not a
  // null argument.
  const char *noSpace = nullptr;
  auto exists = Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostTableExists);
  // This slot answers 0 when the table exists and 2 when it does not; the same call is repeated
  // after the create and after the delete.
  EXPECT_EQ(exists(admin, &noSpace, &name), 2);
  hb_coldesc_t family = nullptr;
  const HostBytes cf = B("cf");
  ASSERT_EQ(Slot<int32_t (*)(const HostBytes *, hb_coldesc_t *)>(kHostColDescCreate)(&cf, &family),
            0);
  EXPECT_EQ(Slot<int32_t (*)(hb_coldesc_t, int32_t)>(kHostColDescSetMaxVersions)(family, 3), 0);
  // The families are passed as an array with a count, here the address of the one descriptor and
  // 1.
  EXPECT_EQ(Slot<int32_t (*)(hb_admin_t, NameRef, NameRef, hb_coldesc_t *, size_t)>(
                kHostTableCreate)(admin, &noSpace, &name, &family, 1),
            0);
  EXPECT_EQ(exists(admin, &noSpace, &name), 0);
  EXPECT_EQ(Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostTableIsOlt)(admin, &noSpace,
                                                                             &name),
            HB_ANSWER_NO);
  // Forgetting the table does not remove it: the delete that follows still succeeds, and only then
  // does the lookup answer 2.
  EXPECT_EQ(Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostTableForget)(admin, &noSpace,
                                                                              &name),
            0);
  EXPECT_EQ(Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostTableDelete)(admin, &noSpace,
                                                                              &name),
            0);
  EXPECT_EQ(exists(admin, &noSpace, &name), 2);
  // Creating the table did not take over the descriptor, so it is destroyed separately.
  EXPECT_EQ(Slot<int32_t (*)(hb_coldesc_t)>(kHostColDescDestroy)(family), 0);
  // A null family record is the function's own refusal.
  EXPECT_EQ(Slot<int32_t (*)(const HostBytes *, hb_coldesc_t *)>(kHostColDescCreate)(nullptr,
                                                                                      &family),
            22);
  // A null mutation is refused here with 129, whereas the other null arguments in this test and
  // those below give 22.
  EXPECT_EQ(Slot<int32_t (*)(hb_mutation_t, int32_t)>(kHostMutationSetDurability)(nullptr, 0),
            129);
  Slot<int32_t (*)(hb_admin_t, hb_admin_destroy_cb, void *)>(kHostAdminDestroy)(admin, nullptr,
                                                                                nullptr);
}

TEST_F(HostTableTest, RowsReachTheHostsCompletion) {
  ASSERT_EQ(HostPut("r1", "one"), 0);
  ASSERT_EQ(HostPut("r2", "two"), 0);
  // A get of one row; the translator destroys the get.
  hb_get_t get = nullptr;
  // These views point at string literals, which live as long as the process, so they can serve all
  // the requests below.
  const HostBytes r1 = B("r1"), r2 = B("r2"), cf = B("cf"), zz = B("zz");
  ASSERT_EQ(Slot<int32_t (*)(const HostBytes *, hb_get_t *)>(kHostGetCreate)(&r1, &get), 0);
  ASSERT_EQ(Slot<int32_t (*)(hb_get_t, const HostBytes *)>(kHostGetSetTable)(get, &tableBytes_),
            0);
  ASSERT_EQ(Slot<int32_t (*)(hb_get_t, int32_t)>(kHostGetSetNumVersions)(get, 1), 0);
  HostSend got;
  const auto getSend = Slot<SendFn<hb_get_t>>(kHostGetSend);
  // The send's return value says only that the request was taken; the outcome arrives through the
  // completion.
  ASSERT_EQ(getSend(hostClient_, get, got.context(), &got.record), 0);
  EXPECT_EQ(got.Wait(), 0);
  EXPECT_EQ(got.keys, std::vector<std::string>{"r1"});
  EXPECT_EQ(got.values, std::vector<std::string>{"one"});
  // A failed get: the error, no rows, and still destroyed.
  ASSERT_EQ(Slot<int32_t (*)(const HostBytes *, hb_get_t *)>(kHostGetCreate)(&r1, &get), 0);
  ASSERT_EQ(Slot<int32_t (*)(hb_get_t, const HostBytes *)>(kHostGetSetTable)(get, &tableBytes_),
            0);
  // The table has no family "zz". The send still returns 0, and the error 2 comes through the
  // completion.
  ASSERT_EQ(Slot<int32_t (*)(hb_get_t, const HostBytes *, const HostBytes *)>(kHostGetAddColumn)(
                get, &zz, nullptr),
            0);
  HostSend failed;
  ASSERT_EQ(getSend(hostClient_, get, failed.context(), &failed.record), 0);
  EXPECT_EQ(failed.Wait(), 2);
  EXPECT_EQ(failed.record.words[1], 0u);
  // A multiget of both rows.
  const HostBytes keys[] = {r2, r1};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(Slot<int32_t (*)(const HostBytes *, uint32_t, hb_multiget_t *)>(kHostMultigetCreate)(
                keys, 2, &multiget),
            0);
  ASSERT_EQ(Slot<int32_t (*)(hb_multiget_t, const HostBytes *)>(kHostMultigetSetTable)(
                multiget, &tableBytes_),
            0);
  // The index counts from 0, so 1 narrows only r1 to the family cf and leaves r2 as it is. For the
  // same reason index 2 is out of range for two keys and is refused with 22 below.
  ASSERT_EQ(Slot<int32_t (*)(hb_multiget_t, uint32_t, const HostBytes *, const HostBytes *)>(
                kHostMultigetAddColumn)(multiget, 1, &cf, nullptr),
            0);
  EXPECT_EQ(Slot<int32_t (*)(hb_multiget_t, uint32_t, int32_t)>(kHostMultigetSetNumVersions)(
                multiget, 2, 1),
            22);
  HostSend both;
  ASSERT_EQ(Slot<SendFn<hb_multiget_t>>(kHostMultigetSend)(hostClient_, multiget, both.context(),
                                                           &both.record),
            0);
  EXPECT_EQ(both.Wait(), 0);
  EXPECT_EQ(both.keys, (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(both.values, (std::vector<std::string>{"two", "one"}));
  // A scanner: one batch, then an empty one; the host destroys it.
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(Slot<int32_t (*)(hb_client_t, hb_scanner_t *)>(kHostScannerCreate)(hostClient_,
                                                                                &scanner),
            0);
  ASSERT_EQ(Slot<int32_t (*)(hb_scanner_t, const HostBytes *)>(kHostScannerSetTable)(
                scanner, &tableBytes_),
            0);
  ASSERT_EQ(Slot<int32_t (*)(hb_scanner_t, const HostBytes *)>(kHostScannerSetStartRow)(scanner,
                                                                                       &r1),
            0);
  using NextFn = int32_t (*)(hb_scanner_t, uint64_t, HostResultRecord *);
  // Each batch gets a record of its own, so the rows of the first cannot be mistaken for an answer
  // to the second.
  HostSend batch, last;
  ASSERT_EQ(Slot<NextFn>(kHostScannerNext)(scanner, batch.context(), &batch.record), 0);
  EXPECT_EQ(batch.Wait(), 0);
  // Unlike the multiget, the scan returns rows in key order, starting with the start row itself.
  EXPECT_EQ(batch.keys, (std::vector<std::string>{"r1", "r2"}));
  ASSERT_EQ(Slot<NextFn>(kHostScannerNext)(scanner, last.context(), &last.record), 0);
  EXPECT_EQ(last.Wait(), 0);
  // The end of the scan is not an error: it is a completion with error 0 and no rows.
  EXPECT_EQ(last.record.words[1], 0u);
  EXPECT_EQ(last.calls, 1);
  Slot<int32_t (*)(hb_scanner_t, hb_scanner_destroy_cb, void *)>(kHostScannerDestroy)(
      scanner, nullptr, nullptr);
  // A delete of one row.
  hb_delete_t del = nullptr;
  ASSERT_EQ(Slot<int32_t (*)(const HostBytes *, hb_delete_t *)>(kHostDeleteCreate)(&r1, &del), 0);
  // Deletes have their own slots for setting the table and for sending, but share the bufferable
  // slot with puts.
  ASSERT_EQ(Slot<int32_t (*)(hb_mutation_t, const HostBytes *)>(kHostDeleteSetTable)(
                del, &tableBytes_),
            0);
  ASSERT_EQ(Slot<int32_t (*)(hb_delete_t, uint64_t)>(kHostDeleteSetRowOption)(del, 9), 0);
  ASSERT_EQ(Slot<int32_t (*)(hb_mutation_t, bool)>(kHostMutationSetBufferable)(del, false), 0);
  HostSend deleted;
  ASSERT_EQ(Slot<SendFn<hb_mutation_t>>(kHostDeleteSend)(hostClient_, del, deleted.context(),
                                                          &deleted.record),
            0);
  EXPECT_EQ(deleted.Wait(), 0);
  hb_result_t result = nullptr;
  // The check reads the row with the fixture's helper and not through the slots. A deleted row may
  // come as a null result or as one without cells; both leave `cells` at 0.
  ASSERT_EQ(GetRow("r1", &result), 0);
  size_t cells = 0;
  if (result != nullptr) {
    hb_result_get_cell_count(result, &cells);
    hb_result_destroy(result);
  }
  EXPECT_EQ(cells, 0u);
}

TEST_F(HostTableTest, ObjectStorePutsReportTheirVersionIds) {
  using CreateFn = int32_t (*)(const HostBytes *, hb_put_t *);
  using VersionSendFn = int32_t (*)(hb_client_t, hb_mutation_t, HostResultRecord *, uint64_t);
  const HostBytes family = B("cf"), size = B("size"), data = B("data");
  // The explicit length is needed because the text begins with zero bytes. It spells 7 as eight
  // bytes, most significant first, the length of "payload".
  const std::string sizeValue("\0\0\0\0\0\0\0\7", 8);
  const HostBytes sizeBytes = B(sizeValue), payload = B("payload");
  for (bool versioned : {true, false}) {
    SCOPED_TRACE(versioned);
    const HostBytes key = B(versioned ? "obj" : "plain");
    hb_put_t put = nullptr;
    ASSERT_EQ(Slot<CreateFn>(kHostObjPutCreate)(&key, &put), 0);
    ASSERT_EQ(Slot<int32_t (*)(hb_put_t, bool)>(kHostObjPutSetGenerateVersionId)(put, versioned),
              0);
    ASSERT_EQ(Slot<int32_t (*)(hb_put_t, uint64_t)>(kHostObjPutSetValue)(put, 3), 0);
    ASSERT_EQ(Slot<int32_t (*)(hb_mutation_t, const HostBytes *)>(kHostMutationSetTable)(
                  put, &tableBytes_),
              0);
    using AddFn = int32_t (*)(hb_put_t, const HostBytes *, const HostBytes *, const HostBytes *);
    ASSERT_EQ(Slot<AddFn>(kHostPutAddColumn)(put, &family, &size, &sizeBytes), 0);
    ASSERT_EQ(Slot<AddFn>(kHostPutAddColumn)(put, &family, &data, &payload), 0);
    ASSERT_EQ(Slot<int32_t (*)(hb_mutation_t, bool)>(kHostMutationSetBufferable)(put, false), 0);
    HostSend send;
    constexpr uint64_t kUnset = ~0ULL;
    // Preset to all ones so that the check below can tell a schema version that was written, even
    // 0, from a word nobody touched.
    send.record.words[3] = kUnset;
    // This slot takes the record before the context, the reverse of the ordinary send slots, and
    // reports through HostVersionIdDone.
    ASSERT_EQ(Slot<VersionSendFn>(kHostObjMutationSend)(hostClient_, put, &send.record,
                                                        send.context()),
              0);
    // Without a version id the put succeeded but the host hears the lookup's
    // error; the schema version of the put's result is there either way.
    EXPECT_EQ(send.Wait(), versioned ? 0 : 2);
    EXPECT_EQ(send.calls, 1);
    EXPECT_EQ(send.versionId, versioned ? "0000000001" : "");
    EXPECT_NE(send.schemaVersion, kUnset);
  }
  hb_put_t put = nullptr;
  const HostBytes key = B("k");
  ASSERT_EQ(Slot<CreateFn>(kHostObjPutCreate)(&key, &put), 0);
  EXPECT_EQ(Slot<int32_t (*)(hb_put_t, bool)>(kHostObjPutSetGenerateVersionId)(nullptr, true), 22);
  // This put is never sent, so the test destroys it itself.
  Slot<int32_t (*)(hb_mutation_t)>(kHostMutationDestroy)(put);
}

// The attribute lookup of slot 107 as the host sees it: the serialised
// attributes, readable during the completion only.
struct AttrsLookup {
  HostBytes out{};
  int calls = 0;
  int32_t error = -1;
  fs::ObjectStoreTableAttrs attrs;

  static void Done(uint64_t context, int32_t error) {
    auto *self = reinterpret_cast<AttrsLookup *>(context);
    ++self->calls;
    self->error = error;
    // The bytes are parsed here because they are gone after the completion returns; on an error
    // `out` is not read at all.
    if (error == 0) {
      EXPECT_TRUE(self->attrs.ParseFromArray(self->out.data, static_cast<int>(self->out.length)));
    }
  }
};

TEST_F(HostTableTest, ObjectStoreTableAttributesThroughTheSlots) {
  using LookupFn = int32_t (*)(hb_client_t, const HostFid *, uint64_t, HostBytes *, int32_t);
  using UpdateFn = int32_t (*)(hb_client_t, const HostFid *, const void *, uint32_t);
  using VersionsFn = int32_t (*)(hb_client_t, const HostFid *, const void *, uint32_t,
                                 const void *, uint32_t);
  // From here on the slot treats each context as an AttrsLookup, so this test must not use HostPut
  // or any other send that passes a HostSend.
  HostInterfaceTable[kHostCompletionSlot] = reinterpret_cast<void *>(AttrsLookup::Done);
  auto lookup = [&](bool refresh) {
    AttrsLookup looked;
    // The host's function runs before the slot returns, so no wait is needed. EXPECT_EQ takes
    // looked.error by reference and reads it after the call, when it must match the returned code.
    EXPECT_EQ(Slot<LookupFn>(kHostGetObjStoreAttrs)(hostClient_, &hostFid_,
                                                    reinterpret_cast<uint64_t>(&looked),
                                                    &looked.out, refresh),
              looked.error);
    EXPECT_EQ(looked.calls, 1);
    EXPECT_EQ(looked.out.data, nullptr);  // not left pointing at freed bytes
    return looked;
  };
  const AttrsLookup fresh = lookup(false);
  ASSERT_EQ(fresh.error, 0);
  EXPECT_GT(fresh.attrs.tableversion(), 0u);
  // The olt flag is present and false, while the two fields checked after it are absent
  // altogether.
  EXPECT_TRUE(fresh.attrs.has_isolt());
  EXPECT_FALSE(fresh.attrs.isolt());
  EXPECT_FALSE(fresh.attrs.has_s3bucketvninfo());
  EXPECT_FALSE(fresh.attrs.has_preparefordeletets());

  testcluster::Switchboard &board = HbaseSimCluster()->switchboard();
  constexpr int32_t kTableProgram = 35;
  constexpr uint16_t kAttrModify = 23;
  auto update = [&](const std::string &bytes) {
    return Slot<UpdateFn>(kHostUpdateObjStoreAttrs)(hostClient_, &hostFid_, bytes.data(),
                                                    static_cast<uint32_t>(bytes.size()));
  };
  // Without a prepare-for-delete time stamp nothing is sent.
  const size_t modifies = board.Count(kTableProgram, kAttrModify);
  fs::ObjectStoreTableAttrs attrs;
  attrs.set_isolt(true);
  // The flag alone is accepted with 0 yet causes no request, as the unchanged count below shows.
  EXPECT_EQ(update(attrs.SerializeAsString()), 0);
  // These two bytes start a field tag that never ends, so they do not parse as a message; the
  // answer is 52 and again nothing is sent.
  EXPECT_EQ(update("\xff\xff"), 52);
  EXPECT_EQ(board.Count(kTableProgram, kAttrModify), modifies);
  attrs.set_preparefordeletets(1700000000123u);
  EXPECT_EQ(update(attrs.SerializeAsString()), 0);
  // The time stamp is checked twice, in the simulated cluster's own table data and then through
  // the lookup slot.
  EXPECT_EQ(
      testcluster::ObjectStoreAttrsOf(HbaseSimCluster()->tables()).Of(tableFid_).prepareForDelete,
      1700000000123u);
  EXPECT_EQ(lookup(false).attrs.preparefordeletets(), 1700000000123u);

  // Bucket versions change only while the versions to verify are held.
  auto versions = [&](const char *props, const char *verifyProps, const char *verifyBytes) {
    fs::S3BucketVnInfo wanted, verify;
    wanted.set_propsvn(props);
    // With both verify arguments null the message has no field set and serialises to zero bytes,
    // which asks for no check. `verifyBytes` replaces the message with raw bytes.
    if (verifyProps != nullptr) verify.set_propsvn(verifyProps);
    const std::string w = wanted.SerializeAsString();
    const std::string v = verifyBytes != nullptr ? verifyBytes : verify.SerializeAsString();
    return Slot<VersionsFn>(kHostUpdateS3BucketVn)(hostClient_, &hostFid_, w.data(),
                                                   static_cast<uint32_t>(w.size()), v.data(),
                                                   static_cast<uint32_t>(v.size()));
  };
  EXPECT_EQ(versions("p1", nullptr, nullptr), 0);
  // The table holds "p1" by now, so a request that expects "p0" is refused, and the lookup below
  // still finds "p1".
  EXPECT_EQ(versions("p2", "p0", nullptr), testcluster::kSimBucketVersionsMoved);
  EXPECT_EQ(lookup(false).attrs.s3bucketvninfo().propsvn(), "p1");
  const size_t beforeBroken = board.Count(kTableProgram, kAttrModify);
  // The single byte announces a length-delimited field 1 but no length follows. It is refused with
  // 52 before any request goes out.
  EXPECT_EQ(versions("p2", nullptr, "\x0a"), 52);
  EXPECT_EQ(board.Count(kTableProgram, kAttrModify), beforeBroken);
  // The expected "p1" matches what is held, so the change to "p2" goes through.
  EXPECT_EQ(versions("p2", "p1", nullptr), 0);
  EXPECT_EQ(lookup(true).attrs.s3bucketvninfo().propsvn(), "p2");

  // The olt flag by name (slot 112) and its question (slot 57).
  hb_admin_t admin = nullptr;
  ASSERT_EQ(Slot<int32_t (*)(hb_connection_t, hb_admin_t *)>(kHostAdminCreate)(hostConnection_,
                                                                                 &admin),
            0);
  const char *name = table_.c_str();
  const char *unmapped = "no-rule-maps-this";
  const char *noSpace = nullptr;
  auto setOlt = Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostSetTableOlt);
  auto isOlt = Slot<int32_t (*)(hb_admin_t, NameRef, NameRef)>(kHostTableIsOlt);
  // Still no, although the message sent with the time stamp above also had isolt set: that update
  // did not carry the flag over.
  EXPECT_EQ(isOlt(admin, &noSpace, &name), HB_ANSWER_NO);
  const size_t beforeUnmapped = board.Count(kTableProgram, kAttrModify);
  // Both a name no rule maps and a null admin are refused with 22 before a request is sent.
  EXPECT_EQ(setOlt(admin, &noSpace, &unmapped), 22);
  EXPECT_EQ(setOlt(nullptr, &noSpace, &name), 22);
  EXPECT_EQ(board.Count(kTableProgram, kAttrModify), beforeUnmapped);
  EXPECT_EQ(setOlt(admin, &noSpace, &name), 0);
  // For this question 0 means yes and HB_ANSWER_NO means no.
  EXPECT_EQ(isOlt(admin, &noSpace, &name), 0);
  EXPECT_TRUE(lookup(false).attrs.isolt());
  Slot<int32_t (*)(hb_admin_t, hb_admin_destroy_cb, void *)>(kHostAdminDestroy)(admin, nullptr,
                                                                                nullptr);

  // Refusals still call the host's function once; an unknown table is the
  // open's error.
  const HostFid unknown{tableFid_.cid, tableFid_.cinum + 1000, 77};
  AttrsLookup missing;
  // Only failure is required here, not a particular code, since the error is whatever opening the
  // table gives.
  EXPECT_NE(Slot<LookupFn>(kHostGetObjStoreAttrs)(hostClient_, &unknown,
                                                  reinterpret_cast<uint64_t>(&missing),
                                                  &missing.out, 0),
            0);
  EXPECT_EQ(missing.calls, 1);
  AttrsLookup refused;
  EXPECT_EQ(Slot<LookupFn>(kHostGetObjStoreAttrs)(nullptr, &hostFid_,
                                                  reinterpret_cast<uint64_t>(&refused),
                                                  &refused.out, 0),
            22);
  EXPECT_EQ(refused.calls, 1);
  // A refusal gives the same 22 twice: as the return value and through the host's function.
  EXPECT_EQ(refused.error, 22);
  // The update slot takes no context, so its refusal is only the return value.
  EXPECT_EQ(Slot<UpdateFn>(kHostUpdateObjStoreAttrs)(hostClient_, nullptr, "", 0), 22);
}

// The switch stays on for the life of the process: it is turned on in a
// process of its own, whose exit code names the first check that failed.
TEST(HostTableSwitchTest, NonBufferableSwitchAppliesToLaterMutations) {
  // In this style the child starts the test binary afresh instead of only forking, so it does not
  // inherit threads or state from tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    const HostBytes key = B("k");
    using CreateFn = int32_t (*)(const HostBytes *, hb_mutation_t *);
    // Made before the switch is turned on, to show below that the switch leaves existing mutations
    // bufferable.
    hb_mutation_t before = nullptr;
    if (Slot<CreateFn>(kHostPutCreate)(&key, &before) != 0) return 2;
    Slot<void (*)()>(kHostSetNonBufferable)();
    if (!AsMutation(before)->bufferable) return 3;
    // Every kind of mutation that can be created through the slots is tried, since each create
    // slot has to honour the switch by itself.
    for (int slot : {kHostPutCreate, kHostDeleteCreate, kHostObjPutCreate, kHostObjDeleteCreate}) {
      hb_mutation_t made = nullptr;
      if (Slot<CreateFn>(slot)(&key, &made) != 0) return 4;
      // The flag is read from the mutation behind the handle, so nothing has to be sent to see it.
      if (AsMutation(made)->bufferable) return 5;
      Slot<int32_t (*)(hb_mutation_t)>(kHostMutationDestroy)(made);
      // No handle is handed out for a refused key.
      hb_mutation_t none = nullptr;
      const HostBytes empty{nullptr, 0};
      // An empty key must give 22 and also leave `none` null, so that a caller has nothing to
      // destroy after a refusal.
      if (Slot<CreateFn>(slot)(&empty, &none) != 22 || none != nullptr) return 6;
    }
    Slot<int32_t (*)(hb_mutation_t)>(kHostMutationDestroy)(before);
    return 0;
  };
  // _exit: the child leaves without the process's static destructors.
  EXPECT_EXIT(_exit(child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
