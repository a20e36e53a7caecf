// Multigets against the simulated cluster: one result per row in the order
// of the keys, results that outlive the array and the handle, the argument
// refusals, and a stale table retried once for all rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hbase/multiget_api.h"
#include "hbase_cluster.h"
#include "testcluster/cluster.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace {

// The fixture tests build a multiget handle, send it with KeepResults as its callback and check
// what that callback stored in a MultigetOutcome. KeepResults fills the fields first and hits the
// latch last, so a test reads them only once the call is over. The results kept there belong to
// the test, which destroys them apart from the handle. The last test runs without the fixture and
// looks only at what the calls return.
struct MultigetOutcome {
  CallbackLatch latch;
  bool arrayGiven = false;
  std::vector<hb_result_t> results;
};

// Copies the result pointers, not the results. The number of entries comes from the handle, so the
// handle has to be alive while the callback runs. A null array leaves the vector empty and
// arrayGiven false, which tells it apart from an array with no entries.
void KeepResults(int32_t err, hb_client_t, hb_multiget_t multiget, hb_result_t *results,
                 void *data) {
  auto *outcome = static_cast<MultigetOutcome *>(data);
  outcome->arrayGiven = results != nullptr;
  if (results != nullptr) outcome->results.assign(results, results + hb_multiget_count(multiget));
  outcome->latch.Hit(err);
}

class HbaseMultigetTest : public HbaseTableTest {
 protected:
  // Sends `multiget` on the fixture's table and waits for its callback.
  int32_t Send(hb_multiget_t multiget, MultigetOutcome *outcome) {
    EXPECT_EQ(hb_multiget_set_table(multiget, table_.data(), table_.size()), 0);
    // A return of 0 says only that the callback will answer. The error of the multiget itself is
    // the one the latch recorded, and Send returns that. The handle stays with the caller.
    EXPECT_EQ(hb_multiget_send(client_, multiget, KeepResults, outcome), 0);
    outcome->latch.WaitFor(1);
    EXPECT_EQ(outcome->latch.count(), 1);
    return outcome->latch.errors()[0];
  }
};

TEST_F(HbaseMultigetTest, OneResultPerRowInTheOrderOfTheKeys) {
  ASSERT_EQ(PutRow("a", {{"q", "va"}, {"r", "ra"}}, false), 0);
  ASSERT_EQ(PutRow("c", {{"q", "vc"}}, false), 0);
  // The keys are out of sorted order on purpose. Sorted, they would be a, absent, c, and index 0
  // would then hold "va" instead of the expected "vc".
  const unsigned char *keys[] = {U("c"), U("absent"), U("a")};
  const uint64_t lengths[] = {1, 6, 1};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(hb_multiget_create(keys, lengths, 3, &multiget), 0);
  EXPECT_EQ(hb_multiget_count(multiget), 3u);
  // Row 2 names its column (the simulated server answers the whole family).
  ASSERT_EQ(hb_multiget_add_column(multiget, 2, U("cf"), 2, U("r"), 1), 0);
  MultigetOutcome outcome;
  ASSERT_EQ(Send(multiget, &outcome), 0);
  ASSERT_EQ(outcome.results.size(), 3u);
  // The handle goes first: the results are the program's.
  ASSERT_EQ(hb_multiget_destroy(multiget), 0);
  ASSERT_NE(outcome.results[0], nullptr);
  EXPECT_EQ(Value(outcome.results[0], "cf", "q"), "vc");
  size_t cells = 0;
  // A row that does not exist may come back as a null result or as a result without cells; both
  // pass.
  if (outcome.results[1] != nullptr) {
    EXPECT_EQ(hb_result_get_cell_count(outcome.results[1], &cells), 0);
    EXPECT_EQ(cells, 0u);
  }
  // The rows share the reply's memory: one destroyed leaves the others whole.
  hb_result_destroy(outcome.results[0]);
  ASSERT_NE(outcome.results[2], nullptr);
  EXPECT_EQ(Value(outcome.results[2], "cf", "r"), "ra");
  const unsigned char *key = nullptr;
  size_t keyLength = 0;
  ASSERT_EQ(hb_result_get_key(outcome.results[2], &key, &keyLength), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(key), keyLength), "a");
  // Starts at 1 because result 0 is already destroyed, and skips the absent row if its result is
  // null.
  for (size_t i = 1; i < 3; ++i) {
    if (outcome.results[i] != nullptr) hb_result_destroy(outcome.results[i]);
  }
}

TEST_F(HbaseMultigetTest, StaleTableIsReadAgainOnceForAllRows) {
  ASSERT_EQ(PutRow("s1", {{"q", "one"}}, false), 0);
  ASSERT_EQ(PutRow("s2", {{"q", "two"}}, false), 0);
  // One status is scripted, for s2 alone. The send has to hide it: the callback gets error 0 and
  // both values, in the order of the keys.
  HbaseSimCluster()->tables().ScriptGetStatuses("s2", {116});
  const unsigned char *keys[] = {U("s1"), U("s2")};
  const uint64_t lengths[] = {2, 2};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(hb_multiget_create(keys, lengths, 2, &multiget), 0);
  MultigetOutcome outcome;
  ASSERT_EQ(Send(multiget, &outcome), 0);
  ASSERT_EQ(outcome.results.size(), 2u);
  EXPECT_EQ(Value(outcome.results[0], "cf", "q"), "one");
  EXPECT_EQ(Value(outcome.results[1], "cf", "q"), "two");
  // Here the results go before the handle, while the first test destroys the handle first. Either
  // order has to work.
  for (hb_result_t result : outcome.results) hb_result_destroy(result);
  hb_multiget_destroy(multiget);
}

TEST_F(HbaseMultigetTest, SendFailuresCallBackWithoutAnArray) {
  const unsigned char *keys[] = {U("r")};
  const uint64_t lengths[] = {1};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(hb_multiget_create(keys, lengths, 1, &multiget), 0);
  // With no callback there is nowhere to deliver an error, so this refusal is the return value.
  // The cases below return 0 and report through the callback.
  EXPECT_EQ(hb_multiget_send(client_, multiget, nullptr, nullptr), 22);
  hb_multiget_t empty = nullptr;
  // A count of 0 is accepted at creation; the empty handle is refused only when it is sent.
  ASSERT_EQ(hb_multiget_create(keys, lengths, 0, &empty), 0);
  EXPECT_EQ(hb_multiget_count(empty), 0u);
  // The family is not checked against the table here. The unknown name is taken with 0 and shows
  // up as error 2 at the send.
  ASSERT_EQ(hb_multiget_add_column(multiget, 0, U("zz"), 2, nullptr, 0), 0);
  struct Case {
    const char *name;
    hb_client_t client;
    hb_multiget_t handle;
    int32_t err;
  } cases[] = {
      {"null client", nullptr, multiget, 22},
      {"null handle", client_, nullptr, 22},
      {"no rows", client_, empty, 22},
      {"unknown family", client_, multiget, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MultigetOutcome outcome;
    // The same multiget serves the first and the last case, so a handle refused once must still be
    // usable for another send.
    if (c.handle != nullptr) hb_multiget_set_table(c.handle, table_.data(), table_.size());
    EXPECT_EQ(hb_multiget_send(c.client, c.handle, KeepResults, &outcome), 0);
    // Refusals answer on the calling thread.
    ASSERT_EQ(outcome.latch.count(), 1);
    EXPECT_EQ(outcome.latch.errors()[0], c.err);
    EXPECT_FALSE(outcome.arrayGiven);
  }
  hb_multiget_destroy(empty);
  hb_multiget_destroy(multiget);
}

TEST(HbaseMultigetArgumentsTest, RefusalsAnswer22AndTouchNothing) {
  const unsigned char *keys[] = {U("a"), U("b"), U("c")};
  // The third length is 0, so one pair of arrays serves both outcomes: a count of 3 reaches the
  // empty key and is refused, a count of 2 stops before it and succeeds.
  const uint64_t lengths[] = {1, 1, 0};
  const unsigned char *nullKey[] = {U("a"), nullptr};
  hb_multiget_t multiget = nullptr;
  EXPECT_EQ(hb_multiget_create(keys, lengths, 3, nullptr), 22);
  EXPECT_EQ(hb_multiget_create(nullptr, lengths, 3, &multiget), 22);
  EXPECT_EQ(hb_multiget_create(keys, nullptr, 3, &multiget), 22);
  EXPECT_EQ(hb_multiget_create(nullKey, lengths, 2, &multiget), 22);
  EXPECT_EQ(hb_multiget_create(keys, lengths, 3, &multiget), 22);
  // None of the refused creations may write to the output handle.
  EXPECT_EQ(multiget, nullptr);
  EXPECT_EQ(hb_multiget_count(nullptr), 0u);
  ASSERT_EQ(hb_multiget_create(keys, lengths, 2, &multiget), 0);
  // The calls run while this list is being built, and the loop below only compares their answers.
  // The handle has two rows, so 0 and 1 are valid and 2 is the first index past the end.
  const std::vector<std::pair<const char *, int32_t>> calls = {
      {"add column past the end", hb_multiget_add_column(multiget, 2, U("cf"), 2, nullptr, 0)},
      {"add column no family", hb_multiget_add_column(multiget, 0, nullptr, 2, nullptr, 0)},
      {"set row past the end", hb_multiget_set_row(multiget, 3, U("x"), 1)},
      {"set row empty key", hb_multiget_set_row(multiget, 0, U("x"), 0)},
      {"versions past the end", hb_multiget_set_num_versions(multiget, 3, 2)},
      {"timerange negative", hb_multiget_set_timerange(multiget, 0, -1, 5)},
      {"timerange past the end", hb_multiget_set_timerange(multiget, 2, 1, 5)},
      {"timestamp negative", hb_multiget_set_timestamp(multiget, 0, -1)},
      {"timestamp past the end", hb_multiget_set_timestamp(multiget, 2, 7)},
      {"filter past the end", hb_multiget_set_filter(multiget, 2, "KeyOnlyFilter()", 15)},
      {"filter null", hb_multiget_set_filter(multiget, 0, nullptr, 4)},
      {"filter unparsable", hb_multiget_set_filter(multiget, 0, "((", 2)},
      {"filter null handle", hb_multiget_set_filter(nullptr, 0, "KeyOnlyFilter()", 15)},
      {"table null handle", hb_multiget_set_table(nullptr, "t", 1)},
      {"table empty", hb_multiget_set_table(multiget, "t", 0)},
      {"namespace null", hb_multiget_set_namespace(multiget, nullptr, 2)},
      {"destroy null", hb_multiget_destroy(nullptr)},
  };
  for (const auto &call : calls) EXPECT_EQ(call.second, 22) << call.first;
  EXPECT_EQ(hb_multiget_set_filter(multiget, 1, "KeyOnlyFilter()", 15), 0);
  // The largest timestamp must be accepted, although adding 1 to it would overflow a signed 64-bit
  // value.
  EXPECT_EQ(hb_multiget_set_timestamp(multiget, 1, INT64_MAX), 0);
  EXPECT_EQ(hb_multiget_set_row(multiget, 1, U("z"), 1), 0);
  EXPECT_EQ(hb_multiget_count(multiget), 2u);
  EXPECT_EQ(hb_multiget_destroy(multiget), 0);
}

}  // namespace
}  // namespace tesk
