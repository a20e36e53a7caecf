// Replication through the public hb_* API: descriptors and their columns
// on their own; listed entries against libuuid's text of their uuids; and
// the administration calls against the simulated table server, whose
// requests are read back from the switchboard.
#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <functional>
#include <string>
#include <vector>

#include "hbase/repl_handle.h"
#include "hbase_cluster.h"
#include "hdfs/hdfs_paths.h"
#include "platform/clock.h"
#include "testcluster/cluster.h"
#include "testcluster/table_imports.h"

namespace tesk {
namespace {

// Checks column bookkeeping, getters and argument refusals on bare descriptors, then walks
// hand-built replica and upstream lists, and last drives the admin calls against tables of a
// simulated cluster. In the admin tests a call gets a ReplOutcome as its user pointer; the static
// callbacks store what arrived and then hit a latch, on which the test can wait. Effects are read
// back from two places: the requests that the switchboard recorded for this program number, and
// the replica or upstream entries in the simulated table's schema. Request counts are compared
// with a count taken earlier in the same test, not with fixed totals.
constexpr int32_t kTableProgram = 35;

// The column list of `desc` as texts.
std::vector<std::string> Columns(hb_repl_t desc) {
  // Null and zero are the values left if the call below fails, so the loop then reads nothing and
  // the helper returns an empty list.
  hb_repl_column_t *columns = nullptr;
  uint64_t count = 0;
  EXPECT_EQ(hb_repl_get_column_list(desc, &columns, &count), 0);
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < count; ++i) {
    const char *family = nullptr, *qualifier = nullptr;
    uint64_t familyLength = 0, qualifierLength = 0;
    EXPECT_EQ(hb_repl_desc_get_family(columns[i], &family, &familyLength), 0);
    EXPECT_EQ(hb_repl_desc_get_qualifier(columns[i], &qualifier, &qualifierLength), 0);
    // Measuring the text up to its terminator shows two things at once: the family ends in a null
    // byte, and the reported length leaves that byte out.
    EXPECT_EQ(std::string(family).size(), familyLength);
    // A null qualifier stands for the whole family, so that column reads "cf2", while a single
    // qualifier reads "cf1:a".
    texts.push_back(qualifier == nullptr ? family : std::string(family) + ":" + qualifier);
  }
  return texts;
}

// Owns one descriptor for the length of a scope. The destructor expects the destroy call to
// succeed, so a test must not destroy this handle itself.
struct Desc {
  Desc() { EXPECT_EQ(hb_create_repl_desc(&handle), 0); }
  ~Desc() { EXPECT_EQ(hb_repl_desc_destroy(handle), 0); }
  // The initialiser runs before the constructor's body although it stands below it, so a failed
  // create leaves a null handle and not an undefined one.
  hb_repl_t handle = nullptr;
};

TEST(HbaseReplDescTest, ColumnsFollowAddsAndRemoves) {
  // The rows form one story: each starts from the columns the row before it left, so moving or
  // dropping a row changes what the later ones must expect. For example, adding "cf1" replaces
  // cf1:a and cf1:b by the whole family, and adding "cf1:a" next narrows it again.
  struct Step {
    const char *column;
    size_t len;  // 0: the whole text
    bool remove;
    int32_t result;
    std::vector<std::string> after;
  } steps[] = {
      {"cf1:a", 0, false, 0, {"cf1:a"}},
      {"cf1:b", 0, false, 0, {"cf1:a", "cf1:b"}},
      {"cf2", 0, false, 0, {"cf1:a", "cf1:b", "cf2"}},
      {"cf1", 0, false, 0, {"cf1", "cf2"}},          // the whole family again
      {"cf1:a", 0, false, 0, {"cf1:a", "cf2"}},      // narrowed to one qualifier
      {"cf1:a", 0, true, 0, {"cf2"}},                // the last qualifier takes its family
      {"cf1:b", 0, true, kReplNoSuchColumn, {"cf2"}},
      {"cf9", 0, true, kReplNoSuchColumn, {"cf2"}},
      {"cf1:q", 3, false, 0, {"cf1", "cf2"}},        // len 3: the family cf1
      {"cf0:z", 0, false, 0, {"cf0:z", "cf1", "cf2"}},
      {"cf0:", 0, false, 0, {"cf0", "cf1", "cf2"}},  // an empty qualifier: the family
      {"cf2", 0, true, 0, {"cf0", "cf1"}},
  };
  Desc desc;
  for (const Step &step : steps) {
    SCOPED_TRACE(std::string(step.remove ? "remove " : "add ") + step.column);
    // Since 0 is taken to mean the full length here, the table cannot express a call with length
    // zero. That case, the empty text, is tested after the loop.
    const size_t len = step.len != 0 ? step.len : std::strlen(step.column);
    EXPECT_EQ(step.remove ? hb_repl_desc_remove_column(desc.handle, step.column, len)
                          : hb_repl_desc_add_column(desc.handle, step.column, len),
              step.result);
    // The list is compared after refused removals as well, which shows that a kReplNoSuchColumn
    // result leaves the columns as they were.
    EXPECT_EQ(Columns(desc.handle), step.after);
  }
  // An empty text selects every column and leaves the families; clearing
  // them keeps that.
  TeskDBReplHandle *handle = AsRepl(desc.handle);
  EXPECT_EQ(hb_repl_desc_add_column(desc.handle, "", 0), 0);
  EXPECT_TRUE(handle->allColumns);
  EXPECT_EQ(Columns(desc.handle), (std::vector<std::string>{"cf0", "cf1"}));
  EXPECT_EQ(hb_repl_desc_clear_columns(desc.handle), 0);
  EXPECT_TRUE(handle->allColumns);
  EXPECT_TRUE(Columns(desc.handle).empty());
  // Bytes order the families (unsigned, a prefix first).
  for (const char *column : {"b", "\xe0", "a", "ab", "A"}) {
    hb_repl_desc_add_column(desc.handle, column, std::strlen(column));
  }
  // The families went in as b, \xe0, a, ab, A. Compared as signed chars, \xe0 would be -32 and
  // come first; here it must come last, after "b".
  EXPECT_EQ(Columns(desc.handle), (std::vector<std::string>{"A", "a", "ab", "b", "\xe0"}));
}

TEST(HbaseReplDescTest, FamilyAndQualifierOfAColumn) {
  Desc desc;
  // The first colon ends the family and later ones belong to the qualifier: the seven bytes
  // "cf1:q:x" give family "cf1" and qualifier "q:x".
  ASSERT_EQ(hb_repl_desc_add_column(desc.handle, "cf1:q:x", 7), 0);
  ASSERT_EQ(hb_repl_desc_add_column(desc.handle, "cf2", 3), 0);
  hb_repl_column_t *columns = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(hb_repl_get_column_list(desc.handle, &columns, &count), 0);
  ASSERT_EQ(count, 2u);
  const char *text = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(hb_repl_desc_get_family(columns[0], &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "cf1");
  ASSERT_EQ(hb_repl_desc_get_qualifier(columns[0], &text, &length), 0);
  EXPECT_EQ(std::string(text, length), "q:x");
  // Both outputs are filled with other values before each ask, so a getter that merely returns 0
  // without writing null and zero fails, on the first ask and on a repeated one.
  for (int ask = 0; ask < 2; ++ask) {
    text = "unchanged";
    length = 9;
    ASSERT_EQ(hb_repl_desc_get_qualifier(columns[1], &text, &length), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
  }
  // A second list is a new array; the first one's columns stay valid.
  hb_repl_column_t *again = nullptr;
  ASSERT_EQ(hb_repl_get_column_list(desc.handle, &again, &count), 0);
  // The comparison means something because the first array is still allocated; a freed block could
  // be handed out again at the same address.
  EXPECT_NE(again, columns);
  ASSERT_EQ(hb_repl_desc_get_family(columns[1], &text, &length), 0);
  EXPECT_STREQ(text, "cf2");
}

TEST(HbaseReplDescTest, AFreshDescriptorAndRefusals) {
  Desc desc;
  // Start values that differ from the expected 0 and 1 show that the getters write their results.
  int32_t compression = -1, state = -1;
  bool flag = true;
  EXPECT_EQ(hb_repl_desc_get_compression(desc.handle, &compression), 0);
  EXPECT_EQ(compression, 0);
  EXPECT_EQ(hb_repl_desc_get_replication_state(desc.handle, &state), 0);
  EXPECT_EQ(state, 1);
  for (auto getter : {hb_repl_desc_get_ispaused, hb_repl_desc_get_isthrottled,
                      hb_repl_desc_get_isencrpted, hb_repl_desc_get_issynchronous}) {
    // Reset to true on each round, because the getter before has just set it to false and a getter
    // that writes nothing would otherwise pass.
    flag = true;
    EXPECT_EQ(getter(desc.handle, &flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(getter(nullptr, &flag), 22);
  }
  // Setters store what the getters give back.
  EXPECT_EQ(hb_repl_desc_set_throttle(desc.handle, true), 0);
  EXPECT_EQ(hb_repl_desc_set_compression(desc.handle, 3), 0);
  EXPECT_EQ(hb_repl_desc_get_isthrottled(desc.handle, &flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(hb_repl_desc_get_compression(desc.handle, &compression), 0);
  EXPECT_EQ(compression, 3);
  // No source to name, no uuid of 16 bytes.
  const char *text = "unchanged";
  EXPECT_EQ(hb_repl_desc_get_table(desc.handle, &text), 22);
  EXPECT_EQ(hb_repl_desc_get_uuid(desc.handle, &text), 22);
  // A refused getter leaves its output alone: after two results of 22 the pointer still shows the
  // text it was given.
  EXPECT_STREQ(text, "unchanged");
  const std::string source = "/tables/t1";
  // Naming a source is enough for the table getter to succeed on a descriptor that was refused a
  // moment ago.
  EXPECT_EQ(hb_repl_desc_set_src(desc.handle, source.c_str()), 0);
  EXPECT_EQ(hb_repl_desc_get_table(desc.handle, &text), 0);
  EXPECT_EQ(text, source);
  // Null handles and texts, and column texts beyond their buffer.
  hb_repl_t none = nullptr;
  EXPECT_EQ(hb_create_repl_desc(nullptr), 22);
  EXPECT_EQ(hb_repl_desc_destroy(none), 22);
  EXPECT_EQ(hb_repl_desc_set_src(desc.handle, nullptr), 22);
  EXPECT_EQ(hb_repl_desc_set_replica(none, "x"), 22);
  EXPECT_EQ(hb_repl_desc_set_newreplica(desc.handle, nullptr), 22);
  EXPECT_EQ(hb_repl_desc_set_pause(none, true), 22);
  EXPECT_EQ(hb_repl_desc_set_compression(none, 2), 22);
  EXPECT_EQ(hb_repl_desc_add_column(desc.handle, nullptr, 1), 22);
  EXPECT_EQ(hb_repl_desc_remove_column(none, "cf", 2), 22);
  EXPECT_EQ(hb_repl_desc_clear_columns(none), 22);
  // The two lengths lie on either side of the limit: a column text of exactly kReplMaxText bytes
  // is accepted, one byte more is refused.
  const std::string longest(kReplMaxText, 'f'), tooLong(kReplMaxText + 1, 'f');
  EXPECT_EQ(hb_repl_desc_add_column(desc.handle, longest.c_str(), longest.size()), 0);
  EXPECT_EQ(hb_repl_desc_add_column(desc.handle, tooLong.c_str(), tooLong.size()), 22);
  hb_repl_stats_t stats = nullptr;
  // A descriptor that came from no list still hands out statistics, with zero pending puts. The 9
  // below makes sure that this zero was written by the getter.
  EXPECT_EQ(hb_repl_get_stats(desc.handle, &stats), 0);
  uint64_t puts = 9;
  EXPECT_EQ(hb_repl_stats_get_putspending(stats, &puts), 0);
  EXPECT_EQ(puts, 0u);
  EXPECT_EQ(hb_repl_stats_get_putspending(nullptr, &puts), 22);
  EXPECT_EQ(hb_repl_next_desc(nullptr, &none), 22);
}

// Builds a replica message as a server would list it. The uuid is raw bytes, not text, and `id` is
// what ties the replica to its status messages.
fs::TableReplicaDesc Replica(uint32_t id, const std::string &path, const std::string &uuid) {
  fs::TableReplicaDesc desc;
  desc.set_clustername("far");
  desc.set_tablepath(path);
  desc.set_uuid(uuid);
  desc.set_replicaid(id);
  return desc;
}

fs::TableReplicaStatus Status(uint32_t id, uint64_t puts, uint64_t bytes, uint32_t percentage) {
  fs::TableReplicaStatus status;
  status.set_replicaid(id);
  // The top bit is set on purpose of the check further down: a sign-extending conversion to 64
  // bits would return 0xfffffffffffffff0 instead of 0xfffffff0.
  status.set_minpendingts(0xfffffff0u);
  status.set_maxpendingts(7);
  status.set_bucketspending(3);
  status.set_putspending(puts);
  status.set_bytespending(bytes);
  status.set_copytablepercentage(percentage);
  return status;
}

// The descriptors of a list, each destroyed when the caller is done.
std::vector<hb_repl_t> Walk(ReplDescList *list) {
  std::vector<hb_repl_t> descs;
  hb_repl_t next = nullptr;
  // Two things end the walk: a failing call, or success with a null descriptor, which marks the
  // end of the list. A list of two therefore takes three calls.
  while (hb_repl_next_desc(reinterpret_cast<hb_repl_list_t>(list), &next) == 0 &&
         next != nullptr) {
    descs.push_back(next);
  }
  // Tells the two endings apart: after a failure in the middle, `next` would still hold the
  // descriptor fetched before.
  EXPECT_EQ(next, nullptr);
  return descs;
}

// Gives the expected uuid text from an independent source, so the tests do not compare the code's
// formatting with itself. `bytes` must hold at least 16 bytes, since the copy takes sizeof uuid
// whatever the string's length.
std::string LibuuidText(const std::string &bytes) {
  uuid_t uuid;
  std::memcpy(uuid, bytes.data(), sizeof uuid);
  // A uuid's text has 32 hex digits and 4 hyphens; the 37th byte is for the terminator.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

TEST(HbaseReplListTest, ListedReplicasAndUpstreams) {
  ReplDescList empty;
  EXPECT_TRUE(Walk(&empty).empty());

  // The explicit length of 16 matters: this uuid begins with a zero byte, at which a string built
  // from a plain C text would end.
  const std::string uuidA("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string uuidB("\xfe\xdc\xba\x98\x76\x54\x32\x10\x0f\x1e\x2d\x3c\x4b\x5a\x69\x78", 16);
  ReplDescList list;
  list.cluster = "near";
  list.path = "/src";
  // The statuses added below come in another order than the replicas, 5 before 4, so matching them
  // by position instead of by replica id would give the wrong numbers. Replica 4 must end with 3
  // puts and 11 bytes, from its second status.
  fs::TableReplicaDesc a = Replica(4, "/ra", uuidA), b = Replica(5, "/rb", uuidB);
  a.set_compression(fs::FCT_ZLIB);
  a.set_replicastate(fs::REPLICA_STATE_COPY_IN_PROGRESS);
  a.set_throttle(true);
  b.set_compression(fs::FCT_OLDLZF);
  *list.replicas.add_replicas() = a;
  *list.replicas.add_replicas() = b;
  *list.replicas.add_replicastats() = Status(5, 0, 9000, 0x1ff);
  *list.replicas.add_replicastats() = Status(4, 2, 10, 40);
  *list.replicas.add_replicastats() = Status(4, 3, 11, 41);  // the last match wins
  list.replicas.mutable_replicastats(2)->add_errors()->set_code(static_cast<fs::ErrorCode>(0));
  const std::vector<hb_repl_t> replicas = Walk(&list);
  ASSERT_EQ(replicas.size(), 2u);

  // What the getters must return for each replica. The second row is up to date with 9000 bytes
  // and 3 buckets pending, since it has no pending puts. Its percentage of 0x1ff comes back as
  // 0xff, the largest value the uint8_t getter can return.
  struct Expect {
    std::string table, uuid;
    int32_t compression, state;
    bool throttled;
    uint64_t puts, bytes;
    bool upToDate;
    uint8_t percentage;
  } expected[] = {{"/tesk/far/ra", LibuuidText(uuidA), 4, 0, true, 3, 11, false, 41},
                  {"/tesk/far/rb", LibuuidText(uuidB), -7, 1, false, 0, 9000, true, 0xff}};
  for (size_t i = 0; i < replicas.size(); ++i) {
    SCOPED_TRACE(i);
    const Expect &e = expected[i];
    const char *text = nullptr;
    ASSERT_EQ(hb_repl_desc_get_table(replicas[i], &text), 0);
    EXPECT_EQ(text, e.table);
    ASSERT_EQ(hb_repl_desc_get_uuid(replicas[i], &text), 0);
    EXPECT_EQ(text, e.uuid);
    // The -7 is a marker: the second row expects it back, which shows that the getter returns 0
    // and yet writes nothing for that replica's compression.
    int32_t compression = -7, state = -1;
    ASSERT_EQ(hb_repl_desc_get_compression(replicas[i], &compression), 0);
    EXPECT_EQ(compression, e.compression);  // FCT_OLDLZF leaves it
    ASSERT_EQ(hb_repl_desc_get_replication_state(replicas[i], &state), 0);
    EXPECT_EQ(state, e.state);
    bool flag = false;
    ASSERT_EQ(hb_repl_desc_get_isthrottled(replicas[i], &flag), 0);
    EXPECT_EQ(flag, e.throttled);
    hb_repl_stats_t stats = nullptr;
    ASSERT_EQ(hb_repl_get_stats(replicas[i], &stats), 0);
    uint64_t puts = 0, bytes = 0, minTs = 0, maxTs = 0, buckets = 0;
    uint8_t percentage = 0;
    EXPECT_EQ(hb_repl_stats_get_putspending(stats, &puts), 0);
    EXPECT_EQ(hb_repl_stats_get_bytespending(stats, &bytes), 0);
    EXPECT_EQ(hb_repl_stats_get_minpendingts(stats, &minTs), 0);
    EXPECT_EQ(hb_repl_stats_get_maxpendingts(stats, &maxTs), 0);
    EXPECT_EQ(hb_repl_stats_get_bucketspending(stats, &buckets), 0);
    EXPECT_EQ(hb_repl_stats_get_isuptodate(stats, &flag), 0);
    EXPECT_EQ(hb_repl_stats_get_copy_table_percentage(stats, &percentage), 0);
    EXPECT_EQ(puts, e.puts);
    EXPECT_EQ(bytes, e.bytes);
    EXPECT_EQ(minTs, 0xfffffff0u);  // widened unsigned
    EXPECT_EQ(maxTs, 7u);
    EXPECT_EQ(buckets, 3u);
    EXPECT_EQ(flag, e.upToDate);
    EXPECT_EQ(percentage, e.percentage);
    // The first replica's status carries an error entry with code 0 and the second's has no entry;
    // both must read as 0.
    int32_t code = -1;
    EXPECT_EQ(hb_repl_stats_get_error_code(stats, &code), 0);
    EXPECT_EQ(code, 0);
    // The walk handed these descriptors over, and no Desc owns them, so they are destroyed by
    // hand.
    hb_repl_desc_destroy(replicas[i]);
  }

  ReplDescList upstreams;
  // Makes the walk read the `upstreams` message instead of `replicas`, which stays empty here.
  upstreams.listKind = 1;
  fs::TableUpstreamDesc up;
  up.set_clustername("up");
  up.set_tablepath("/u1");
  up.set_uuid(uuidB);
  up.set_paused(true);
  *upstreams.upstreams.add_upstreams() = up;
  const std::vector<hb_repl_t> listed = Walk(&upstreams);
  ASSERT_EQ(listed.size(), 1u);
  bool flag = false;
  EXPECT_EQ(hb_repl_desc_get_ispaused(listed[0], &flag), 0);
  EXPECT_TRUE(flag);
  for (auto getter : {hb_repl_desc_get_isthrottled, hb_repl_desc_get_isencrpted,
                      hb_repl_desc_get_issynchronous}) {
    // An upstream descriptor has a paused flag but refuses these three getters. The flag is set to
    // true first to show that a refusal does not write to it.
    flag = true;
    EXPECT_EQ(getter(listed[0], &flag), 22);
    EXPECT_TRUE(flag);
  }
  hb_repl_stats_t stats = nullptr;
  EXPECT_EQ(hb_repl_get_stats(listed[0], &stats), 22);
  const char *text = nullptr;
  ASSERT_EQ(hb_repl_desc_get_table(listed[0], &text), 0);
  EXPECT_STREQ(text, "/tesk/up/u1");
  ASSERT_EQ(hb_repl_desc_get_uuid(listed[0], &text), 0);
  EXPECT_EQ(text, LibuuidText(uuidB));
  // Asking an upstream for its columns is no error, unlike asking for its statistics: the call
  // succeeds with an empty list.
  EXPECT_TRUE(Columns(listed[0]).empty());
  hb_repl_desc_destroy(listed[0]);
}

// Adds nothing to the table fixture; it gives the path test a suite name of its own.
class HbaseReplPathTest : public HbaseTableTest {};

// With the client's configuration read (a connection made).
TEST_F(HbaseReplPathTest, TablePathsSplitIntoClusterAndPath) {
  std::string defaultCluster;
  // Taken from a path without the /tesk/ prefix, this is the cluster that such paths must be given
  // in the cases below, so the test does not depend on the configured name.
  ASSERT_TRUE(GetClusterNameFromPath("/x", &defaultCluster));
  // The last two cases each go one byte over the limit, one in the cluster name and one in the
  // path: a slash plus kReplMaxText letters is kReplMaxText + 1 bytes.
  struct Case {
    std::string text;
    int result;
    std::string cluster, path;
  } cases[] = {
      {"/tesk/far/a/b", 0, "far", "/a/b"},
      {"/tesk//far/a", 0, "far", "/a"},
      {"/tables/t", 0, defaultCluster, "/tables/t"},
      {"relative", 0, defaultCluster, "relative"},
      {"/tesk/far", -1, "", ""},  // a cluster without a path
      {"/tesk/", -1, "", ""},
      {"/tesk/" + std::string(kReplMaxText + 1, 'c') + "/p", -1, "", ""},
      {"/" + std::string(kReplMaxText, 'p'), -1, "", ""},
  };
  for (const Case &c : cases) {
    // Cut to 40 characters so that the overlong cases do not flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string cluster, path;
    ASSERT_EQ(SplitTablePath(c.text.c_str(), &cluster, &path), c.result);
    // What a failed split leaves in the two outputs is not checked, so callers get no promise
    // about them from this test.
    if (c.result != 0) continue;
    EXPECT_EQ(cluster, c.cluster);
    EXPECT_EQ(path, c.path);
  }
}

// What one callback of a replication call saw.
struct ReplOutcome {
  CallbackLatch latch;
  hb_repl_t desc = nullptr;
  std::string src, replica;
  std::vector<hb_repl_t> listed;
  bool listNull = true;
  // Starts as false, and the list tests pass true, so a true value here must have come through the
  // callback.
  bool refreshNow = false;

  static void OnDesc(int32_t err, hb_admin_t, hb_repl_t desc, void *self) {
    auto *o = static_cast<ReplOutcome *>(self);
    // The result is stored before the latch is hit, here and in the other callbacks. A waiting
    // test may go on as soon as the latch is hit and would otherwise read a field that is not yet
    // written.
    o->desc = desc;
    o->latch.Hit(err);
  }
  static void OnTables(int32_t err, hb_admin_t, const char *src, const char *replica, void *self) {
    auto *o = static_cast<ReplOutcome *>(self);
    // The marker keeps a null argument apart from an empty text, and avoids building a std::string
    // from null.
    o->src = src != nullptr ? src : "<null>";
    o->replica = replica != nullptr ? replica : "<null>";
    o->latch.Hit(err);
  }
  // Empties the list while the callback is still running and keeps the descriptors, so the test
  // has no need of the list handle afterwards. A null list is recorded and not walked.
  void TakeList(hb_repl_list_t list) {
    listNull = list == nullptr;
    hb_repl_t next = nullptr;
    while (list != nullptr && hb_repl_next_desc(list, &next) == 0 && next != nullptr) {
      listed.push_back(next);
    }
  }
  static void OnReplicas(int32_t err, hb_admin_t, const char *table, hb_repl_list_t list,
                         bool refreshNow, void *self) {
    auto *o = static_cast<ReplOutcome *>(self);
    o->src = table != nullptr ? table : "<null>";
    o->refreshNow = refreshNow;
    o->TakeList(list);
    o->latch.Hit(err);
  }
  static void OnUpstreams(int32_t err, hb_admin_t, const char *replica, hb_repl_list_t list,
                          void *self) {
    auto *o = static_cast<ReplOutcome *>(self);
    o->replica = replica != nullptr ? replica : "<null>";
    o->TakeList(list);
    o->latch.Hit(err);
  }
  // Waits for the callback, checks that exactly one has come, and returns its code. The outcome
  // must stay alive until then, because the pending call holds a pointer to it.
  int32_t Error() {
    latch.WaitFor(1);
    EXPECT_EQ(latch.count(), 1);
    return latch.errors()[0];
  }
  ~ReplOutcome() {
    // These descriptors came out of a list and belong to the outcome. `desc` is left alone: it is
    // the caller's own handle passed back, and its Desc destroys it.
    for (hb_repl_t desc : listed) hb_repl_desc_destroy(desc);
  }
};

class HbaseReplTest : public HbaseTableTest {
 protected:
  void SetUp() override {
    // The base goes first, since the steps below use its table_ and connection_.
    HbaseTableTest::SetUp();
    replica_ = table_ + "-replica";
    MakeTableAt(replica_, &replicaFid_);
    ASSERT_TRUE(GetClusterNameFromPath(table_, &cluster_));
    ASSERT_EQ(hb_admin_create(connection_, &admin_), 0);
  }
  void TearDown() override {
    CallbackLatch destroyed;
    hb_admin_destroy(
        admin_, [](int32_t err, hb_admin_t, void *l) { static_cast<CallbackLatch *>(l)->Hit(err); },
        &destroyed);
    // The latch is a local that the callback writes to, so this function must not return before
    // the hit. Waiting also keeps the base from taking down the connection under an admin handle
    // still being destroyed.
    destroyed.WaitFor(1);
    HbaseTableTest::TearDown();
  }

  testcluster::Switchboard &Board() { return HbaseSimCluster()->switchboard(); }
  // Parses the newest recorded request of `procedure`. The tests read 60 and 66 as
  // TableReplicaAddRequest and 61 as TableReplicaEditRequest. With no request recorded, the test
  // fails and a default message comes back.
  template <typename Message>
  Message LastRequest(uint16_t procedure) {
    Message message;
    const auto requests = Board().Requests(kTableProgram, procedure);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_TRUE(message.ParseFromString(requests.back().message));
    }
    return message;
  }
  // The server's replicas of `fid`.
  std::vector<fs::TableReplicaDesc> ServerReplicas(const testcluster::SimFid &fid) {
    std::vector<fs::TableReplicaDesc> replicas;
    HbaseSimCluster()->tables().WithTable(
        fid, [&](testcluster::SimTable &t) { replicas = t.schema.replicas; });
    return replicas;
  }
  std::vector<fs::TableUpstreamDesc> ServerUpstreams(const testcluster::SimFid &fid) {
    std::vector<fs::TableUpstreamDesc> upstreams;
    HbaseSimCluster()->tables().WithTable(
        fid, [&](testcluster::SimTable &t) { upstreams = t.schema.upstreams; });
    return upstreams;
  }
  int32_t FamilyId(const std::string &name) {
    int32_t id = -1;
    HbaseSimCluster()->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      // The family is used without a null check, so `name` must be one the source table has.
      id = t.schema.FindFamily(name)->schfamily().id();
    });
    return id;
  }

  // Runs one descriptor call to its end and returns the code from the callback. The call itself
  // must return 0 even when the request is refused, because refusals are reported through the
  // callback. The handle passed back must be the one that went in.
  int32_t Descriptor(int32_t (*call)(hb_admin_t, hb_repl_t, hb_repl_desc_cb, void *),
                     hb_repl_t desc) {
    ReplOutcome outcome;
    EXPECT_EQ(call(admin_, desc, ReplOutcome::OnDesc, &outcome), 0);
    const int32_t err = outcome.Error();
    EXPECT_EQ(outcome.desc, desc);
    return err;
  }
  int32_t Pair(int32_t (*call)(hb_admin_t, const char *, const char *, hb_repl_tables_cb, void *),
               const std::string &src, const std::string &replica) {
    ReplOutcome outcome;
    EXPECT_EQ(call(admin_, src.c_str(), replica.c_str(), ReplOutcome::OnTables, &outcome), 0);
    const int32_t err = outcome.Error();
    // The callback must give both paths as the caller wrote them, without an added cluster prefix.
    EXPECT_EQ(outcome.src, src);
    EXPECT_EQ(outcome.replica, replica);
    return err;
  }

  std::string replica_, cluster_;
  testcluster::SimFid replicaFid_;
  hb_admin_t admin_ = nullptr;
};

TEST_F(HbaseReplTest, ReplicasAreAddedListedPausedAndRemoved) {
  Desc desc;
  ASSERT_EQ(hb_repl_desc_set_src(desc.handle, table_.c_str()), 0);
  ASSERT_EQ(hb_repl_desc_set_replica(desc.handle, replica_.c_str()), 0);
  ASSERT_EQ(hb_repl_desc_add_column(desc.handle, "cf:a", 4), 0);
  ASSERT_EQ(hb_repl_desc_add_column(desc.handle, "cg", 2), 0);
  ASSERT_EQ(hb_repl_desc_set_compression(desc.handle, 3), 0);
  ASSERT_EQ(hb_repl_desc_set_synchronous(desc.handle, true), 0);
  ASSERT_EQ(Descriptor(hb_admin_repl_add_replica, desc.handle), 0);
  const fs::TableReplicaAddRequest add = LastRequest<fs::TableReplicaAddRequest>(60);
  EXPECT_EQ(add.desc().replicatypename(), "TeskDB");
  EXPECT_EQ(add.desc().clustername(), cluster_);
  EXPECT_EQ(add.desc().tablepath(), replica_);
  // The descriptor was given a path and no uuid, so the client itself must look up the replica
  // table's uuid before it sends the request.
  EXPECT_EQ(add.desc().uuid(), testcluster::SimTableUuid(replicaFid_));
  EXPECT_EQ(add.desc().compression(), fs::FCT_LZ4);
  EXPECT_TRUE(add.desc().synchronous());
  // Switches that were not set must be absent from the message, not sent as false.
  EXPECT_FALSE(add.desc().has_paused() || add.desc().has_throttle() ||
               add.desc().has_encryption());
  ASSERT_EQ(add.desc().columns_size(), 2);
  // The request names families by the source table's ids. "cf:a" becomes an entry with one
  // qualifier; "cg", a whole family, becomes an entry with none.
  EXPECT_EQ(add.desc().columns(0).familyid(), FamilyId("cf"));
  EXPECT_EQ(add.desc().columns(0).qualifiers_size(), 1);
  EXPECT_EQ(add.desc().columns(1).familyid(), FamilyId("cg"));
  EXPECT_EQ(add.desc().columns(1).qualifiers_size(), 0);
  ASSERT_EQ(ServerReplicas(tableFid_).size(), 1u);
  // The same again: the server's 17.
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, desc.handle), kReplReplicaExists);

  ReplOutcome listed;
  ASSERT_EQ(hb_admin_repl_list_replica(admin_, table_.c_str(), true, ReplOutcome::OnReplicas,
                                       &listed),
            0);
  ASSERT_EQ(listed.Error(), 0);
  EXPECT_TRUE(listed.refreshNow);
  EXPECT_EQ(listed.src, table_);
  ASSERT_EQ(listed.listed.size(), 1u);
  const char *text = nullptr;
  ASSERT_EQ(hb_repl_desc_get_table(listed.listed[0], &text), 0);
  // The listed name is put together from cluster and path, so it has the /tesk/ prefix although
  // the replica was added without it.
  EXPECT_EQ(text, "/tesk/" + cluster_ + replica_);
  // The listed columns carry family ids: the names come from the source.
  EXPECT_EQ(Columns(listed.listed[0]), (std::vector<std::string>{"cf:a", "cg"}));
  int32_t compression = -1;
  ASSERT_EQ(hb_repl_desc_get_compression(listed.listed[0], &compression), 0);
  EXPECT_EQ(compression, 3);

  // Pause and resume send the paused field alone.
  for (bool pause : {true, false}) {
    SCOPED_TRACE(pause);
    ASSERT_EQ(Pair(pause ? hb_admin_repl_pause_replica : hb_admin_repl_resume_replica, table_,
                   replica_),
              0);
    const auto edit = LastRequest<fs::TableReplicaEditRequest>(61);
    EXPECT_FALSE(edit.allcolumns());
    EXPECT_EQ(edit.tablepath(), replica_);
    fs::TableReplicaDesc onlyPaused;
    onlyPaused.set_paused(pause);
    // Equal bytes show that no other field was set, so an edit that also carried, say, the
    // compression would fail here.
    EXPECT_EQ(edit.replica().SerializeAsString(), onlyPaused.SerializeAsString());
    EXPECT_EQ(ServerReplicas(tableFid_).at(0).paused(), pause);
  }

  // A replica of another cluster with the same path is another table; the
  // server does not know it.
  EXPECT_EQ(Pair(hb_admin_repl_remove_replica, table_, "/tesk/elsewhere" + table_),
            kReplNoSuchReplica);
  EXPECT_EQ(Pair(hb_admin_repl_remove_replica, table_, replica_), 0);
  EXPECT_TRUE(ServerReplicas(tableFid_).empty());
  // The second removal of the same pair is refused, so removal is not silently repeatable.
  EXPECT_EQ(Pair(hb_admin_repl_remove_replica, table_, replica_), kReplNoSuchReplica);
}

TEST_F(HbaseReplTest, RefusedRequestsSendNothing) {
  // Taken before the first refused call; the comparison further down then covers every refusal in
  // between.
  const size_t adds = Board().Count(kTableProgram, 60), edits = Board().Count(kTableProgram, 61);
  Desc same;
  hb_repl_desc_set_src(same.handle, table_.c_str());
  hb_repl_desc_set_replica(same.handle, table_.c_str());
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, same.handle), kReplSameTable);

  // A family the source lacks, also with every column selected; the same
  // descriptor can go again at once.
  Desc unknown;
  hb_repl_desc_set_src(unknown.handle, table_.c_str());
  hb_repl_desc_set_replica(unknown.handle, replica_.c_str());
  hb_repl_desc_add_column(unknown.handle, "nofamily", 8);
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, unknown.handle), kReplNoSuchColumn);
  // An edit refuses it too instead of sending family id 0.
  EXPECT_EQ(Descriptor(hb_admin_repl_edit_replica, unknown.handle), kReplNoSuchColumn);
  hb_repl_desc_add_column(unknown.handle, "", 0);
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, unknown.handle), kReplNoSuchColumn);

  // A new replica that cannot be opened.
  Desc edit;
  hb_repl_desc_set_src(edit.handle, table_.c_str());
  hb_repl_desc_set_replica(edit.handle, replica_.c_str());
  // No table is made under this name, which is what makes it fail to open, here as a new replica
  // and later as a source.
  const std::string missing = table_ + "-missing";
  hb_repl_desc_set_newreplica(edit.handle, missing.c_str());
  EXPECT_EQ(Descriptor(hb_admin_repl_edit_replica, edit.handle), kReplNewReplicaInvalid);

  // A source in bulk-load mode refuses the add, not the automatic set-up.
  testcluster::ImportsOf(HbaseSimCluster()->tables()).SetBulkLoad(tableFid_, true);
  Desc bulk;
  hb_repl_desc_set_src(bulk.handle, table_.c_str());
  hb_repl_desc_set_replica(bulk.handle, replica_.c_str());
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, bulk.handle), kReplBulkLoadSource);
  // Compared before the automatic set-up below, which is expected to succeed.
  EXPECT_EQ(Board().Count(kTableProgram, 60), adds);
  EXPECT_EQ(Board().Count(kTableProgram, 61), edits);
  EXPECT_EQ(Descriptor(hb_admin_repl_auto_setup, bulk.handle), 0);
  // Switched off again before the next check, so that its refusal can come from the two flags
  // alone.
  testcluster::ImportsOf(HbaseSimCluster()->tables()).SetBulkLoad(tableFid_, false);

  // Both multi-master and an existing replica: refused by the entry itself.
  hb_repl_desc_set_multimaster(bulk.handle, true);
  hb_repl_desc_set_use_existing_replica(bulk.handle, true);
  ReplOutcome atOnce;
  ASSERT_EQ(hb_admin_repl_auto_setup(admin_, bulk.handle, ReplOutcome::OnDesc, &atOnce), 0);
  // Read without waiting: the callback must already have run when the call returns.
  EXPECT_EQ(atOnce.latch.count(), 1);
  EXPECT_EQ(atOnce.latch.errors(), std::vector<int32_t>{kReplMultiMasterExisting});

  // A source that cannot be opened: no list, refresh passed back.
  ReplOutcome noList;
  ASSERT_EQ(hb_admin_repl_list_replica(admin_, missing.c_str(), true, ReplOutcome::OnReplicas,
                                       &noList),
            0);
  EXPECT_EQ(noList.Error(), kReplSourceInvalid);
  EXPECT_TRUE(noList.listNull);
  EXPECT_TRUE(noList.refreshNow);

  // Argument refusals: a null callback returns 22; the rest call back.
  EXPECT_EQ(hb_admin_repl_add_replica(admin_, bulk.handle, nullptr, nullptr), 22);
  EXPECT_EQ(hb_admin_repl_list_upstream(admin_, replica_.c_str(), nullptr, nullptr), 22);
  ReplOutcome nullAdmin, nullDesc, nullSource, nullReplica;
  hb_admin_repl_add_replica(nullptr, bulk.handle, ReplOutcome::OnDesc, &nullAdmin);
  hb_admin_repl_edit_replica(admin_, nullptr, ReplOutcome::OnDesc, &nullDesc);
  hb_admin_repl_pause_replica(admin_, nullptr, replica_.c_str(), ReplOutcome::OnTables,
                              &nullSource);
  hb_admin_repl_list_upstream(admin_, nullptr, ReplOutcome::OnUpstreams, &nullReplica);
  for (ReplOutcome *o : {&nullAdmin, &nullDesc, &nullSource, &nullReplica}) {
    // Again there is no wait, so each callback must have run inside its call; comparing the whole
    // list also catches a second hit.
    EXPECT_EQ(o->latch.errors(), std::vector<int32_t>{22});
  }
  EXPECT_EQ(nullSource.src, "<null>");
  EXPECT_TRUE(nullReplica.listNull);
  Desc noReplica;
  hb_repl_desc_set_src(noReplica.handle, table_.c_str());
  EXPECT_EQ(Descriptor(hb_admin_repl_add_replica, noReplica.handle), 22);
}

TEST_F(HbaseReplTest, EditsAndAutomaticSetUp) {
  Desc desc;
  hb_repl_desc_set_src(desc.handle, table_.c_str());
  hb_repl_desc_set_replica(desc.handle, replica_.c_str());
  ASSERT_EQ(Descriptor(hb_admin_repl_add_replica, desc.handle), 0);
  // Compression 1 sends none; a new replica names its place and uuid.
  const std::string moved = table_ + "-moved";
  testcluster::SimFid movedFid;
  // The new replica must be a real table, because the edit has to carry its uuid.
  MakeTableAt(moved, &movedFid);
  hb_repl_desc_set_compression(desc.handle, 1);
  hb_repl_desc_set_throttle(desc.handle, true);
  hb_repl_desc_add_column(desc.handle, "cg", 2);
  hb_repl_desc_add_column(desc.handle, "", 0);
  hb_repl_desc_set_newreplica(desc.handle, moved.c_str());
  ASSERT_EQ(Descriptor(hb_admin_repl_edit_replica, desc.handle), 0);
  const auto edit = LastRequest<fs::TableReplicaEditRequest>(61);
  // The request's own path says which replica to change and still names the old one; the new place
  // is in the nested message, checked below.
  EXPECT_EQ(edit.tablepath(), replica_);
  EXPECT_TRUE(edit.allcolumns());
  EXPECT_FALSE(edit.replica().has_compression());
  EXPECT_TRUE(edit.replica().throttle());
  // "cg" was added too, but selecting every column takes precedence, and the family is left out of
  // the request.
  EXPECT_EQ(edit.replica().columns_size(), 0);  // every column
  EXPECT_EQ(edit.replica().tablepath(), moved);
  EXPECT_EQ(edit.replica().uuid(), testcluster::SimTableUuid(movedFid));

  // The automatic set-up copies the replica and reports set-up status 3.
  Desc setup;
  hb_repl_desc_set_src(setup.handle, table_.c_str());
  const std::string copied = table_ + "-copy";
  hb_repl_desc_set_replica(setup.handle, copied.c_str());
  hb_repl_desc_set_multimaster(setup.handle, true);
  hb_repl_desc_add_column(setup.handle, "cf", 2);
  ASSERT_EQ(Descriptor(hb_admin_repl_auto_setup, setup.handle), 0);
  const auto add = LastRequest<fs::TableReplicaAddRequest>(66);
  EXPECT_EQ(add.desc().replicastate(), fs::REPLICA_STATE_WAIT_TILL_BULKLOAD);
  EXPECT_EQ(add.desc().tablepath(), copied);
  EXPECT_TRUE(add.autosetupinfo().multimaster());
  EXPECT_FALSE(add.autosetupinfo().useexistingreplica());
  // A failed set-up request is an incomplete set-up.
  Board().Script(kTableProgram, 66, {testcluster::Outcome::Status(13)});
  EXPECT_EQ(Descriptor(hb_admin_repl_auto_setup, setup.handle), kReplSetupIncomplete);

  // A descriptor in flight refuses a second request: the first waits for
  // an answer that comes only when the manual clock moves.
  Desc slow;
  hb_repl_desc_set_src(slow.handle, table_.c_str());
  const std::string other = table_ + "-other";
  testcluster::SimFid otherFid;
  MakeTableAt(other, &otherFid);
  hb_repl_desc_set_replica(slow.handle, other.c_str());
  ManualClock clock;
  // Put in place after the set-up calls above, which wait for their answers without anyone moving
  // a clock.
  ScopedClockOverride use(clock);
  Board().Script(kTableProgram, 60, {testcluster::Outcome::Delay(5000)});
  const size_t adds = Board().Count(kTableProgram, 60);
  ReplOutcome first, second;
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, slow.handle, ReplOutcome::OnDesc, &first), 0);
  // Makes sure that the first request has reached the server and is held there. Without this wait,
  // the check below would not show a refusal during a request on the wire.
  ASSERT_TRUE(Board().WaitForRequests(kTableProgram, 60, adds + 1, std::chrono::minutes(2)));
  ASSERT_EQ(hb_admin_repl_add_replica(admin_, slow.handle, ReplOutcome::OnDesc, &second), 0);
  EXPECT_EQ(second.latch.errors(), std::vector<int32_t>{kReplBusy});
  // The refusal must not complete or disturb the first request, which is still waiting.
  EXPECT_EQ(first.latch.count(), 0);
  // The first call has to finish before the test ends, since it still refers to `first` and to the
  // descriptor in `slow`.
  ASSERT_TRUE(AdvanceUntil(clock, 6'000'000'000, first.latch, 1));
  EXPECT_EQ(first.Error(), 0);
}

TEST_F(HbaseReplTest, UpstreamsAreAddedListedAndRemoved) {
  ASSERT_EQ(Pair(hb_admin_repl_add_upstream, table_, replica_), 0);
  // The upstream entry is kept with the replica table and names the source, so the lookup uses
  // replicaFid_ while the path and uuid are those of table_.
  const auto upstreams = ServerUpstreams(replicaFid_);
  ASSERT_EQ(upstreams.size(), 1u);
  EXPECT_EQ(upstreams[0].clustername(), cluster_);
  EXPECT_EQ(upstreams[0].tablepath(), table_);
  EXPECT_EQ(upstreams[0].uuid(), testcluster::SimTableUuid(tableFid_));
  EXPECT_EQ(Pair(hb_admin_repl_add_upstream, table_, replica_), kReplUpstreamExists);

  ReplOutcome listed;
  ASSERT_EQ(hb_admin_repl_list_upstream(admin_, replica_.c_str(), ReplOutcome::OnUpstreams,
                                        &listed),
            0);
  ASSERT_EQ(listed.Error(), 0);
  EXPECT_EQ(listed.replica, replica_);
  ASSERT_EQ(listed.listed.size(), 1u);
  const char *text = nullptr;
  ASSERT_EQ(hb_repl_desc_get_table(listed.listed[0], &text), 0);
  // Listing goes from the replica back to its source, so the name is the source table's, again
  // with the cluster prefix.
  EXPECT_EQ(text, "/tesk/" + cluster_ + table_);
  ASSERT_EQ(hb_repl_desc_get_uuid(listed.listed[0], &text), 0);
  EXPECT_EQ(text, LibuuidText(testcluster::SimTableUuid(tableFid_)));

  EXPECT_EQ(Pair(hb_admin_repl_remove_upstream, table_, replica_), 0);
  EXPECT_TRUE(ServerUpstreams(replicaFid_).empty());
  // After the removal the pair is unknown, and removing it again gives an error of its own, as
  // with replicas.
  EXPECT_EQ(Pair(hb_admin_repl_remove_upstream, table_, replica_), kReplNoSuchUpstream);
  // A table cannot be its own upstream; this gives the same code as adding a table as its own
  // replica.
  EXPECT_EQ(Pair(hb_admin_repl_add_upstream, table_, table_), kReplSameTable);
}

}  // namespace
}  // namespace tesk
