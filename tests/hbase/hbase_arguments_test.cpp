// The argument checks of the hb_* functions that build gets and
// mutations and read results: each refusal is 22 and leaves the handle as
// it was; cell functions refuse the wrong kind of mutation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hbase/object_store_api.h"
#include "tesk/hbase.h"

namespace {

// The calls pass lengths separately, 3 for this key, 2 for the family and 1 for the qualifier and
// value, which leaves out the terminating zero of each array.
const unsigned char kKey[] = "row";
const unsigned char kFamily[] = "cf";
const unsigned char kQualifier[] = "q";
const unsigned char kValue[] = "v";

// One handle of each kind of mutation, a get, and a cell that is valid as it stands. Tests copy
// the cell and spoil one member, so a refusal can be traced to that member.
struct Handles {
  Handles() {
    // EXPECT and not ASSERT, because an ASSERT returns from the function on failure, which a
    // constructor does not allow. A failed create is reported and the constructor goes on.
    EXPECT_EQ(hb_put_create(kKey, 3, &put), 0);
    EXPECT_EQ(hb_delete_create(kKey, 3, &del), 0);
    EXPECT_EQ(hb_increment_create(kKey, 3, &increment), 0);
    EXPECT_EQ(hb_append_create(kKey, 3, &append), 0);
    EXPECT_EQ(hb_get_create(kKey, 3, &get), 0);
    // Clears the members that are not set below, so the time stamp starts at 0, a value the put
    // functions accept.
    std::memset(&cell, 0, sizeof cell);
    cell.family = kFamily;
    cell.family_len = 2;
    cell.qualifier = kQualifier;
    cell.qualifier_len = 1;
    cell.value = kValue;
    cell.value_len = 1;
  }
  ~Handles() {
    // The four mutation types can be listed together as hb_mutation_t and share one destroy
    // function. The get has its own.
    for (hb_mutation_t m : {put, del, increment, append}) hb_mutation_destroy(m);
    hb_get_destroy(get);
  }
  // The null initialisers run before the constructor body. If a create fails without setting its
  // handle, the destructor passes null, which the destroy functions answer with 22.
  hb_put_t put = nullptr;
  hb_delete_t del = nullptr;
  hb_increment_t increment = nullptr;
  hb_append_t append = nullptr;
  hb_get_t get = nullptr;
  // Holds pointers to the constant arrays above, so plain copies of it are valid for as long as
  // the program runs.
  hb_cell_t cell;
};

// Runs a table of calls, each with the answer it must give. Besides the refusals it lists calls
// that answer 0, which mark where the checks stop: a get accepts an inverted time range such as 10
// to 5, but not one starting at -1.
TEST(HbaseArgumentsTest, RefusalsAnswer22) {
  Handles h;
  // This copy and the two after it differ from the valid cell in one member each: a time stamp
  // below 0, a family length of 0, and a family pointer that is null while its length stays 2.
  hb_cell_t negative = h.cell;
  negative.ts = -1;
  hb_cell_t emptyFamily = h.cell;
  emptyFamily.family_len = 0;
  hb_cell_t noFamilyBytes = h.cell;
  noFamilyBytes.family = nullptr;
  // Named null handles, so that a call on no mutation or no get reads like the others in the
  // table.
  hb_mutation_t none = nullptr;
  hb_get_t noGet = nullptr;
  // The calls are stored first and run later, in the loop at the end. The lambdas capture by
  // reference, so the handles and cells above must stay in scope until then.
  const struct Case {
    const char *name;
    std::function<int32_t()> call;
    // Stated per case, because the table mixes 22, 0 and the 129 that setting a durability
    // answers, even on a null mutation.
    int32_t expected;
  } cases[] = {
      {"put create null key",
       [] {
         // Gives the call a valid place for its output, so the null key is the one thing wrong.
         // The handle is not read afterwards.
         hb_put_t p;
         return hb_put_create(nullptr, 3, &p);
       },
       22},
      {"put create empty key",
       [] {
         // Here the key pointer is good and the length is 0, which is refused as well: a row key
         // needs at least one byte.
         hb_put_t p;
         return hb_put_create(kKey, 0, &p);
       },
       22},
      {"put create null out", [] { return hb_put_create(kKey, 3, nullptr); }, 22},
      {"delete create null out", [] { return hb_delete_create(kKey, 3, nullptr); }, 22},
      {"get create null out", [] { return hb_get_create(kKey, 3, nullptr); }, 22},
      {"add column null put",
       [&] { return hb_put_add_column(none, kFamily, 2, kQualifier, 1, kValue, 1); }, 22},
      {"add column empty value",
       [&] { return hb_put_add_column(h.put, kFamily, 2, kQualifier, 1, kValue, 0); }, 22},
      {"add column null qualifier",
       [&] { return hb_put_add_column(h.put, kFamily, 2, nullptr, 1, kValue, 1); }, 22},
      {"ts column negative",
       [&] { return hb_put_add_ts_column(h.put, kFamily, 2, kQualifier, 1, kValue, 1, -1); }, 22},
      {"put cell negative time", [&] { return hb_put_add_cell(h.put, &negative); }, 22},
      {"put cell null", [&] { return hb_put_add_cell(h.put, nullptr); }, 22},
      // A cell's family is not checked beyond its bytes being there.
      {"put cell empty family", [&] { return hb_put_add_cell(h.put, &emptyFamily); }, 0},
      {"increment cell empty family",
       [&] { return hb_increment_add_column(h.increment, &emptyFamily, 1); }, 0},
      {"put cell family without bytes", [&] { return hb_put_add_cell(h.put, &noFamilyBytes); }, 22},
      // Cell functions of one kind on another kind of mutation.
      {"put cell on increment", [&] { return hb_put_add_cell(h.increment, &h.cell); }, 22},
      {"put column on delete",
       [&] { return hb_put_add_column(h.del, kFamily, 2, kQualifier, 1, kValue, 1); }, 22},
      {"increment on put", [&] { return hb_increment_add_column(h.put, &h.cell, 1); }, 22},
      {"append on put", [&] { return hb_append_add_column(h.put, &h.cell); }, 22},
      {"delete column on put",
       [&] { return hb_delete_add_column(h.put, kFamily, 2, kQualifier, 1, 5); }, 22},
      {"delete negative time",
       [&] { return hb_delete_add_column(h.del, kFamily, 2, kQualifier, 1, -1); }, 22},
      {"delete timestamp on append", [&] { return hb_delete_set_timestamp(h.append, 5); }, 22},
      {"bufferable increment", [&] { return hb_mutation_set_bufferable(h.increment, false); }, 22},
      {"bufferable append", [&] { return hb_mutation_set_bufferable(h.append, false); }, 22},
      {"bufferable delete", [&] { return hb_mutation_set_bufferable(h.del, false); }, 0},
      {"durability", [&] { return hb_mutation_set_durability(h.put, 1); }, 129},
      {"durability null", [&] { return hb_mutation_set_durability(none, 1); }, 129},
      {"table empty", [&] { return hb_mutation_set_table(h.put, "t", 0); }, 22},
      {"mutation destroy null", [&] { return hb_mutation_destroy(none); }, 22},
      {"get timerange negative", [&] { return hb_get_set_timerange(h.get, -1, 10); }, 22},
      {"get timerange inverted", [&] { return hb_get_set_timerange(h.get, 10, 5); }, 0},
      {"get timerange empty", [&] { return hb_get_set_timerange(h.get, 5, 5); }, 0},
      {"get timerange of one", [&] { return hb_get_set_timerange(h.get, 5, 6); }, 0},
      {"get no versions", [&] { return hb_get_set_num_versions(h.get, 0); }, 0},
      {"get negative versions", [&] { return hb_get_set_num_versions(h.get, -1); }, 0},
      {"get one version", [&] { return hb_get_set_num_versions(h.get, 1); }, 0},
      {"get latest timestamp", [&] { return hb_get_set_timestamp(h.get, INT64_MAX); }, 0},
      {"get family null", [&] { return hb_get_add_column(h.get, nullptr, 2, nullptr, 0); }, 22},
      {"get null", [&] { return hb_get_set_num_versions(noGet, 3); }, 22},
      {"get bad filter", [&] { return hb_get_set_filter(h.get, "NoSuchFilter(", 13); }, 22},
      {"get null filter", [&] { return hb_get_set_filter(h.get, nullptr, 0); }, 22},
      {"result destroy null", [] { return hb_result_destroy(nullptr); }, 22},
      {"result key null",
       [] {
         // Both outputs are valid, so the refusal comes from the null result. Neither is read.
         const unsigned char *k;
         size_t n;
         return hb_result_get_key(nullptr, &k, &n);
       },
       22},
  };
  // The handles are shared, so the cases run in order on the same objects, and an accepted call
  // leaves its change behind for later ones. EXPECT carries on after a failure, and the name tells
  // which case it was.
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// A descriptor stores each setting as given; only a null handle is
// refused. The cluster judges the settings when a family is made.
TEST(HbaseArgumentsTest, ColumnDescriptorSettingsAreStoredAsGiven) {
  hb_coldesc_t descriptor = nullptr;
  // ASSERT, because the setters below would have no descriptor to work on if this failed.
  ASSERT_EQ(hb_coldesc_create(kFamily, 2, &descriptor), 0);
  // A negative, a zero and an ordinary value go to the same three setters. Even -1 is stored with
  // 0 as the answer, and each later round overwrites the settings of the one before.
  for (int32_t value : {-1, 0, 3}) {
    EXPECT_EQ(hb_coldesc_set_maxversions(descriptor, value), 0) << value;
    EXPECT_EQ(hb_coldesc_set_minversions(descriptor, value), 0) << value;
    EXPECT_EQ(hb_coldesc_set_ttl(descriptor, value), 0) << value;
  }
  EXPECT_EQ(hb_coldesc_destroy(descriptor), 0);
  // The value 1 is as good as those accepted above, so the null handle alone causes the 22.
  EXPECT_EQ(hb_coldesc_set_maxversions(nullptr, 1), 22);
  EXPECT_EQ(hb_coldesc_set_minversions(nullptr, 1), 22);
  EXPECT_EQ(hb_coldesc_set_inmemory(nullptr, 1), 22);
}

// A null handle given to a create, set or synchronous call is a refused
// argument: 22.
TEST(HbaseArgumentsTest, NullHandlesAnswer22) {
  // Places for the outputs of the create calls. They are valid, so in each of those cases the
  // missing parent handle is what is refused.
  hb_client_t client = nullptr;
  hb_admin_t admin = nullptr;
  hb_scanner_t scanner = nullptr;
  size_t count = 0;
  // No expected value is stored, unlike the table in RefusalsAnswer22, since each case here must
  // give 22.
  const struct Case {
    const char *name;
    std::function<int32_t()> call;
  } cases[] = {
      {"connection destroy", [] { return hb_connection_destroy(nullptr); }},
      {"client create", [&] { return hb_client_create(nullptr, &client); }},
      {"admin create", [&] { return hb_admin_create(nullptr, &admin); }},
      {"scanner create", [&] { return hb_scanner_create(nullptr, &scanner); }},
      {"scanner table", [] { return hb_scanner_set_table(nullptr, "t", 1); }},
      {"scanner versions", [] { return hb_scanner_set_num_versions(nullptr, 1); }},
      {"coldesc destroy", [] { return hb_coldesc_destroy(nullptr); }},
      {"coldesc ttl", [] { return hb_coldesc_set_ttl(nullptr, 1); }},
      {"admin table exists", [] { return hb_admin_table_exists(nullptr, nullptr, "/t"); }},
      {"admin table delete", [] { return hb_admin_table_delete(nullptr, nullptr, "/t"); }},
      {"get destroy", [] { return hb_get_destroy(nullptr); }},
      {"get table", [] { return hb_get_set_table(nullptr, "t", 1); }},
      {"mutation table", [] { return hb_mutation_set_table(nullptr, "t", 1); }},
      {"result cell count", [&] { return hb_result_get_cell_count(nullptr, &count); }},
      {"repl descriptor destroy", [] { return hb_repl_desc_destroy(nullptr); }},
  };
  // The name is printed with a failure, as the line number would be the same for all cases.
  for (const Case &c : cases) EXPECT_EQ(c.call(), 22) << c.name;
}

// The calls that answer through a callback answer a null handle there:
// the callback runs at once, on the calling thread, with 22 and a null
// handle, and the call returns 0, so a program waiting for its callback
// is not left waiting.
TEST(HbaseArgumentsTest, NullHandlesOfCallbackCallsAnswerThroughTheCallback) {
  // What a callback leaves behind, reached through its void pointer argument. Keeping a list of
  // errors, and not just the last one, also shows how often the callback ran.
  struct Answer {
    std::vector<int32_t> errors;
    // Counts the calls that came with a handle other than null. It must stay 0.
    int nonNullHandles = 0;
  };
  const struct Case {
    const char *name;
    // Takes the Answer as a parameter so that the loop can give each case a new one.
    std::function<int32_t(Answer *)> call;
  } cases[] = {
      {"client flush",
       [](Answer *a) {
         // The inner lambda has no captures, because only such a lambda converts to the plain
         // function pointer a C interface takes. Its state therefore travels through the last
         // argument.
         return hb_client_flush(
             nullptr,
             [](int32_t err, hb_client_t c, void *d) {
               static_cast<Answer *>(d)->errors.push_back(err);
               // The comparison gives 0 or 1 when added, so a null handle leaves the count as it
               // is.
               static_cast<Answer *>(d)->nonNullHandles += c != nullptr;
             },
             a);
       }},
      {"client destroy",
       [](Answer *a) {
         return hb_client_destroy(
             nullptr,
             [](int32_t err, hb_client_t c, void *d) {
               static_cast<Answer *>(d)->errors.push_back(err);
               static_cast<Answer *>(d)->nonNullHandles += c != nullptr;
             },
             a);
       }},
      {"admin destroy",
       [](Answer *a) {
         return hb_admin_destroy(
             nullptr,
             [](int32_t err, hb_admin_t h, void *d) {
               // The callback types differ in their handle parameter, so this one cannot be shared
               // with the client cases.
               static_cast<Answer *>(d)->errors.push_back(err);
               static_cast<Answer *>(d)->nonNullHandles += h != nullptr;
             },
             a);
       }},
      {"scanner destroy",
       [](Answer *a) {
         return hb_scanner_destroy(
             nullptr,
             [](int32_t err, hb_scanner_t s, void *d) {
               static_cast<Answer *>(d)->errors.push_back(err);
               static_cast<Answer *>(d)->nonNullHandles += s != nullptr;
             },
             a);
       }},
      {"scanner next",
       [](Answer *a) {
         return hb_scanner_next(
             nullptr,
             [](int32_t err, hb_scanner_t s, hb_result_t *, size_t, void *d) {
               // The results and their count are left unnamed and are not checked. What is tested
               // is the error and the null scanner.
               static_cast<Answer *>(d)->errors.push_back(err);
               static_cast<Answer *>(d)->nonNullHandles += s != nullptr;
             },
             a);
       }},
  };
  for (const Case &c : cases) {
    // A local of this round, read without any waiting. That works because the callback has run
    // before the call returns; a later one would write to an object that is gone.
    Answer answer;
    EXPECT_EQ(c.call(&answer), 0) << c.name;
    // Equality with a list of one element checks two things at once: the callback ran exactly
    // once, and its error was 22. No call would leave an empty list, and two calls a list of two.
    EXPECT_EQ(answer.errors, std::vector<int32_t>{22}) << c.name;
    EXPECT_EQ(answer.nonNullHandles, 0) << c.name;
  }
  // Without a callback there is no one to tell: 22.
  EXPECT_EQ(hb_client_flush(nullptr, nullptr, nullptr), 22);
  EXPECT_EQ(hb_client_destroy(nullptr, nullptr, nullptr), 22);
  EXPECT_EQ(hb_scanner_next(nullptr, nullptr, nullptr), 22);
}

// Every cell function and delete setter on every kind of mutation: 0
// where the function is of the mutation's family of kinds, else 22.
TEST(HbaseArgumentsTest, MutationKindsAgainstCellFunctions) {
  using Make = std::function<int32_t(hb_mutation_t *)>;
  // The position in this table is the index into each expected list below, so a kind added or
  // moved here means changing those lists in step. The two object-store kinds are to behave like
  // the plain put and delete.
  const struct Kind {
    const char *name;
    // Writes the new mutation through the pointer and returns the error code, as the create
    // functions themselves do.
    Make make;
  } kinds[] = {
      {"put", [](hb_mutation_t *m) { return hb_put_create(kKey, 3, m); }},
      {"append", [](hb_mutation_t *m) { return hb_append_create(kKey, 3, m); }},
      {"increment", [](hb_mutation_t *m) { return hb_increment_create(kKey, 3, m); }},
      {"delete", [](hb_mutation_t *m) { return hb_delete_create(kKey, 3, m); }},
      {"object-store put", [](hb_mutation_t *m) { return hb_put_create_with_type(kKey, 3, m, 5); }},
      {"object-store delete",
       [](hb_mutation_t *m) { return hb_delete_create_with_type(kKey, 3, m, 7); }},
  };
  // A fully valid cell, so that a 22 from a function that takes it comes from the kind of the
  // mutation and not from the cell.
  hb_cell_t cell;
  std::memset(&cell, 0, sizeof cell);
  cell.family = kFamily;
  cell.family_len = 2;
  cell.qualifier = kQualifier;
  cell.qualifier_len = 1;
  cell.value = kValue;
  cell.value_len = 1;
  using Apply = std::function<int32_t(hb_mutation_t)>;
  // One row of the grid: a function with its other arguments already filled in, and one answer for
  // each of the six kinds.
  const struct Function {
    const char *name;
    Apply apply;
    // Expected per kind, in the order of `kinds`.
    std::vector<int32_t> expected;
  } functions[] = {
      {"put cell",
       [&](hb_mutation_t m) { return hb_put_add_cell(m, &cell); },
       {0, 22, 22, 22, 0, 22}},
      {"put column",
       [](hb_mutation_t m) { return hb_put_add_column(m, kFamily, 2, kQualifier, 1, kValue, 1); },
       {0, 22, 22, 22, 0, 22}},
      {"put ts column",
       [](hb_mutation_t m) {
         // The time stamp 9 is acceptable to a put, so the refusals in this row are about the
         // kind. The delete functions below use 9 for the same purpose.
         return hb_put_add_ts_column(m, kFamily, 2, kQualifier, 1, kValue, 1, 9);
       },
       {0, 22, 22, 22, 0, 22}},
      {"put delete column",
       [](hb_mutation_t m) {
         // Although it names a delete, this function works on puts: the two put kinds accept it
         // and both delete kinds answer 22.
         return hb_put_delete_column(m, kFamily, 2, kQualifier, 1, INT64_MAX);
       },
       {0, 22, 22, 22, 0, 22}},
      {"append column",
       [&](hb_mutation_t m) { return hb_append_add_column(m, &cell); },
       {22, 0, 22, 22, 22, 22}},
      {"increment column",
       [&](hb_mutation_t m) { return hb_increment_add_column(m, &cell, 2); },
       {22, 22, 0, 22, 22, 22}},
      {"delete column",
       [](hb_mutation_t m) { return hb_delete_add_column(m, kFamily, 2, kQualifier, 1, 9); },
       {22, 22, 22, 0, 22, 0}},
      {"delete exact",
       [](hb_mutation_t m) { return hb_delete_add_column_exact(m, kFamily, 2, kQualifier, 1, 9); },
       {22, 22, 22, 0, 22, 0}},
      {"delete timestamp",
       [](hb_mutation_t m) { return hb_delete_set_timestamp(m, 9); },
       {22, 22, 22, 0, 22, 0}},
      {"delete row option",
       [](hb_mutation_t m) { return hb_delete_set_row_option(m, 3); },
       {22, 22, 22, 0, 22, 0}},
      {"not bufferable",
       [](hb_mutation_t m) { return hb_mutation_set_bufferable(m, false); },
       {0, 22, 22, 0, 0, 0}},
  };
  // Goes through the full grid, 11 functions on 6 kinds, which makes 66 pairs.
  for (const Function &function : functions) {
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
      // A new mutation for each pair, so that one function's effect cannot change the next answer.
      // On a shared delete, the exact delete would be refused after the column delete, whatever
      // the kind.
      hb_mutation_t m = nullptr;
      // Stops the test on failure, since the function under test would otherwise be given a null
      // mutation and its 22 would look like an answer about the kind.
      ASSERT_EQ(kinds[k].make(&m), 0);
      // For the put cell function, index 3 is the plain delete and must give 22, while index 4 is
      // the object-store put and must give 0.
      EXPECT_EQ(function.apply(m), function.expected[k])
          << function.name << " on " << kinds[k].name;
      EXPECT_EQ(hb_mutation_destroy(m), 0);
    }
  }
}

// A delete holds either column deletes or exact-version deletes.
TEST(HbaseArgumentsTest, DeleteKindsDoNotMix) {
  // Tries both orders, because whichever sort of delete is added first decides which one is
  // refused afterwards.
  for (bool columnFirst : {true, false}) {
    hb_delete_t del = nullptr;
    ASSERT_EQ(hb_delete_create(kKey, 3, &del), 0);
    if (columnFirst) {
      // A null qualifier of length 0 is accepted here, and a second column delete can be added
      // after it. Deletes of the same sort go together; the exact one after them does not.
      EXPECT_EQ(hb_delete_add_column(del, kFamily, 2, nullptr, 0, 7), 0);
      EXPECT_EQ(hb_delete_add_column(del, kFamily, 2, kQualifier, 1, 7), 0);
      EXPECT_EQ(hb_delete_add_column_exact(del, kFamily, 2, kQualifier, 1, 7), 22);
    } else {
      // An exact delete takes any time stamp, a column delete none below 0.
      EXPECT_EQ(hb_delete_add_column_exact(del, kFamily, 2, kQualifier, 1, -5), 0);
      // The time stamp 7 is one a column delete accepts in the other branch, so this 22 comes from
      // the exact delete already present.
      EXPECT_EQ(hb_delete_add_column(del, kFamily, 2, kQualifier, 1, 7), 22);
    }
    // Each round makes its own delete and releases it here, so the second order starts from an
    // empty one.
    hb_mutation_destroy(del);
  }
}

}  // namespace
