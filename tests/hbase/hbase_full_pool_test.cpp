// With the client worker pool's queue full, every operation that goes to
// the pool is refused with 119: its callback hears it on the sending
// thread before the send returns, and the operation is idle again (sent
// once the pool has room, it is answered). Run in a process of its own
// whose pool has one worker and room for one waiting task: the pools start
// once per process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hbase/multiget_api.h"
#include "hbase_cluster.h"
#include "support/own_process.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

constexpr int32_t kTableProgram = 35;
constexpr uint16_t kGetProcedure = 3;

// What one callback heard, and on which thread.
struct Heard {
  CallbackLatch latch;
  std::thread::id thread;
  std::string value = "<none>";
};

void Hear(Heard *heard, int32_t err) {
  heard->thread = std::this_thread::get_id();
  heard->latch.Hit(err);
}

void HearGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
  auto *heard = static_cast<Heard *>(data);
  if (result != nullptr) {
    const hb_cell_t *cell = nullptr;
    if (hb_result_get_cell(result, U("cf"), 2, U("q"), 1, &cell) == 0) {
      heard->value.assign(reinterpret_cast<const char *>(cell->value), cell->value_len);
    }
    hb_result_destroy(result);
  }
  Hear(heard, err);
}

void HearMultiget(int32_t err, hb_client_t, hb_multiget_t, hb_result_t *results, void *data) {
  if (results != nullptr && results[0] != nullptr) hb_result_destroy(results[0]);
  Hear(static_cast<Heard *>(data), err);
}

void HearMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *data) {
  if (result != nullptr) hb_result_destroy(result);
  Hear(static_cast<Heard *>(data), err);
}

void HearTables(int32_t err, hb_admin_t, const char *, const char *, void *data) {
  Hear(static_cast<Heard *>(data), err);
}

void HearDescriptor(int32_t err, hb_admin_t, hb_repl_t, void *data) {
  Hear(static_cast<Heard *>(data), err);
}

void SendsToAFullPool() {
  testcluster::Cluster *cluster = HbaseSimCluster();
  ASSERT_NE(cluster, nullptr);
  // One worker, and room for one task waiting for it.
  std::ofstream(cluster->folder().CoreSitePath())
      << "<configuration>\n"
      << "<property><name>fs.tesk.pool.threads</name><value>1</value></property>\n"
      << "<property><name>fs.tesk.pool.queue.max_size</name><value>1</value></property>\n"
      << "</configuration>\n";
  static const std::string table = "/full-pool-table";
  static const std::string key = "row";
  hb_connection_t connection = nullptr;
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  hb_admin_t admin = nullptr;
  ASSERT_EQ(hb_admin_create(connection, &admin), 0);
  hb_coldesc_t family = nullptr;
  ASSERT_EQ(hb_coldesc_create(U("cf"), 2, &family), 0);
  ASSERT_EQ(hb_admin_table_create(admin, nullptr, table.c_str(), &family, 1), 0);
  hb_client_t client = nullptr;
  ASSERT_EQ(hb_client_create(connection, &client), 0);
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
  ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("q"), 1, U("v"), 1), 0);
  ASSERT_EQ(hb_mutation_set_table(put, table.data(), table.size()), 0);
  Heard written;
  ASSERT_EQ(hb_mutation_send(client, put, HearMutation, &written), 0);
  ASSERT_EQ(AskAndWait(hb_client_flush, client), 0);
  ASSERT_EQ(written.latch.errors(), std::vector<int32_t>{0});

  // The worker reads a get whose answer the server holds back; a second
  // get waits in the queue, which is then full.
  testcluster::Switchboard &board = cluster->switchboard();
  const size_t asked = board.Count(kTableProgram, kGetProcedure);
  board.Hold(kTableProgram, kGetProcedure);
  hb_get_t held[2] = {};
  Heard heldHeard[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(hb_get_create(Bytes(key), key.size(), &held[i]), 0);
    ASSERT_EQ(hb_get_set_table(held[i], table.data(), table.size()), 0);
    ASSERT_EQ(hb_get_send(client, held[i], HearGet, &heldHeard[i]), 0);
    if (i == 0) {
      ASSERT_TRUE(board.WaitForRequests(kTableProgram, kGetProcedure, asked + 1,
                                        std::chrono::minutes(5)));
    }
  }

  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(Bytes(key), key.size(), &get), 0);
  ASSERT_EQ(hb_get_set_table(get, table.data(), table.size()), 0);
  const unsigned char *keys[] = {Bytes(key)};
  const uint64_t lengths[] = {key.size()};
  hb_multiget_t multiget = nullptr;
  ASSERT_EQ(hb_multiget_create(keys, lengths, 1, &multiget), 0);
  ASSERT_EQ(hb_multiget_set_table(multiget, table.data(), table.size()), 0);
  hb_increment_t increment = nullptr;
  ASSERT_EQ(hb_increment_create(Bytes(key), key.size(), &increment), 0);
  hb_cell_t counter{};
  counter.family = U("cf");
  counter.family_len = 2;
  counter.qualifier = U("n");
  counter.qualifier_len = 1;
  ASSERT_EQ(hb_increment_add_column(increment, &counter, 1), 0);
  ASSERT_EQ(hb_mutation_set_table(increment, table.data(), table.size()), 0);
  hb_repl_t desc = nullptr;
  ASSERT_EQ(hb_create_repl_desc(&desc), 0);
  ASSERT_EQ(hb_repl_desc_set_src(desc, table.c_str()), 0);
  static const std::string replica = "/full-pool-replica";
  ASSERT_EQ(hb_repl_desc_set_replica(desc, replica.c_str()), 0);

  const struct Case {
    const char *name;
    int32_t (*send)(hb_client_t, hb_admin_t, void *handle, Heard *);
    void *handle;
  } cases[] = {
      {"get",
       [](hb_client_t c, hb_admin_t, void *h, Heard *heard) {
         return hb_get_send(c, static_cast<hb_get_t>(h), HearGet, heard);
       },
       get},
      {"multiget",
       [](hb_client_t c, hb_admin_t, void *h, Heard *heard) {
         return hb_multiget_send(c, static_cast<hb_multiget_t>(h), HearMultiget, heard);
       },
       multiget},
      {"increment",
       [](hb_client_t c, hb_admin_t, void *h, Heard *heard) {
         return hb_mutation_send(c, static_cast<hb_mutation_t>(h), HearMutation, heard);
       },
       increment},
      {"pause replica",
       [](hb_client_t, hb_admin_t a, void *, Heard *heard) {
         return hb_admin_repl_pause_replica(a, table.c_str(), replica.c_str(), HearTables, heard);
       },
       nullptr},
      {"add replica",
       [](hb_client_t, hb_admin_t a, void *h, Heard *heard) {
         return hb_admin_repl_add_replica(a, static_cast<hb_repl_t>(h), HearDescriptor, heard);
       },
       desc},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Twice: the refused operation is idle again (a descriptor is not left
    // busy), so the second send is refused the same way.
    for (int round = 0; round < 2; ++round) {
      Heard heard;
      EXPECT_EQ(c.send(client, admin, c.handle, &heard), 0);
      EXPECT_EQ(heard.latch.errors(), std::vector<int32_t>{119});
      EXPECT_EQ(heard.thread, std::this_thread::get_id());
    }
  }

  board.Release(kTableProgram, kGetProcedure);
  for (Heard &heard : heldHeard) {
    heard.latch.WaitFor(1);
    EXPECT_EQ(heard.latch.errors(), std::vector<int32_t>{0});
    EXPECT_EQ(heard.value, "v");
  }
  // With room again, the refused get is answered.
  Heard again;
  ASSERT_EQ(hb_get_send(client, get, HearGet, &again), 0);
  again.latch.WaitFor(1);
  EXPECT_EQ(again.latch.errors(), std::vector<int32_t>{0});
  EXPECT_EQ(again.value, "v");
}

TEST(HbaseFullPoolDeathTest, OperationsForAFullPoolAreRefusedWith119) {
  testing::InOwnProcess(SendsToAFullPool);
}

}  // namespace
}  // namespace tesk
