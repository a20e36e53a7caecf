/*
 * Builds the two-node cluster, client and table that the table tests share, and routes the
 * client's container lookups to chosen nodes. SetUpCluster starts the cluster, opens a client on
 * node 0 and then replaces its locations with a TableLocations, so later lookups go through the
 * maps a test can edit. TableLocations makes one DirectLocations per container on first use and
 * remembers the bindings it hands out. The client owns the locations, which point into the
 * cluster, so teardown has to run in the reverse order.
 */
#include "table_fixture.h"

#include <arpa/inet.h>

#include <cstdio>

#include "fs/client/direct_locations.h"
#include "fs/client/library_startup.h"
#include "security/security.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_table {

namespace {

RootServer ServerOf(const testcluster::Cluster &cluster, size_t node) {
  in_addr parsed{};
  inet_pton(AF_INET, cluster.node(node).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = cluster.node(node).port();
  return server;
}

}  // namespace

// Zero-padding to eight digits makes byte order follow number order: row00000500 sorts before
// row00000700. This holds for 0 to 99999999.
std::string RowKey(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "row%08d", i);
  return key;
}

// Letters cycle from a start that depends on the row, so neighbouring rows differ: row 0 begins
// "abc", row 1 "bcd".
std::string RowValue(int i, size_t size) {
  std::string value(size, 'v');
  for (size_t k = 0; k < size; ++k) value[k] = static_cast<char>('a' + (i + k) % 26);
  return value;
}

PlainFid Plain(const testcluster::SimFid &fid) { return PlainFid{fid.cid, fid.cinum, fid.uniq}; }

TableLocations::TableLocations(testcluster::Cluster *cluster, bool secure)
    : cluster_(cluster), secure_(secure) {
  nodeOf[kTableCid] = 0;
  nodeOf[kOtherCid] = cluster->size() > 1 ? 1 : 0;
}

RpcBinding *TableLocations::GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                                       bool failFast) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto node = nodeOf.find(cid);
  // A mirror has no master, so updates get 19, and so do reads unless replicaOf names a node for
  // it.
  if (mirrors.count(cid) != 0) {
    auto replica = replicaOf.find(cid);
    if (isUpdate || replica == replicaOf.end()) {
      *error = 19;
      return nullptr;
    }
    node = replicaOf.find(cid);
  }
  if (node == nodeOf.end() && mirrors.count(cid) == 0) {
    *error = 19;
    return nullptr;
  }
  // The node is fixed at the container's first successful lookup here; later changes to nodeOf or
  // replicaOf do not move it.
  std::unique_ptr<ClientLocations> &one = byCid_[cid];
  if (!one) {
    one = std::make_unique<DirectLocations>(cid, ServerOf(*cluster_, node->second),
                                            cluster_->options().name.c_str(), secure_, false);
  }
  RpcBinding *binding = one->GetBinding(cid, isUpdate, serverIndex, error, failFast);
  bindings_[cid] = binding;
  return binding;
}

// Without serversAtBothNodes this knows just the binding GetBinding last returned for the
// container, and gives null and 0 if it was never asked. The pointer leads into this object's own
// storage, so the caller must not free it.
RpcBinding *const *TableLocations::GetAllBindings(uint32_t cid, bool, int *count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serversAtBothNodes.load()) {
    // Needs a cluster of at least two nodes. The bindings are made once, for the first container
    // asked about, and then serve every container.
    for (size_t node = 0; node < 2; ++node) {
      std::unique_ptr<ClientLocations> &one = byNode_[node];
      if (!one) {
        one = std::make_unique<DirectLocations>(cid, ServerOf(*cluster_, node),
                                                cluster_->options().name.c_str(), secure_, false);
        int serverIndex = 0, error = 0;
        bothNodes_[node] = one->GetBinding(cid, true, &serverIndex, &error, false);
      }
    }
    *count = bothNodes_[1] != nullptr ? 2 : 0;
    return bothNodes_;
  }
  auto it = bindings_.find(cid);
  *count = it == bindings_.end() ? 0 : 1;
  return it == bindings_.end() ? nullptr : &it->second;
}

void TableTest::SetUpCluster(bool secure) {
  ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0);
  testcluster::ClusterOptions options;
  options.name = secure ? "tables.secure" : "tables.plain";
  options.secure = secure;
  options.node_count = 2;
  cluster_ = std::make_unique<testcluster::Cluster>(options);
  ASSERT_EQ(cluster_->Start(), 0);
  const testcluster::User user = testcluster::ProcessUser();
  cluster_->fs_namespace().AddContainer(kTableCid, user.uid, user.gids.front());
  if (secure) {
    const std::string ticket = cluster_->folder().TicketFilePath(user.name);
    ASSERT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(ticket.c_str()), 0);
  }
  const RootServer server = ServerOf(*cluster_, 0);
  int error = 0;
  client_ = NewFennClient(options.name.c_str(), nullptr, kTableCid, &server, false, nullptr,
                          &error, 1, false);
  ASSERT_NE(client_, nullptr) << error;
  auto locations = std::make_unique<TableLocations>(cluster_.get(), secure);
  // Keeps a plain pointer before ownership moves to the client; it is valid only while the client
  // lives.
  locations_ = locations.get();
  client_->SetLocations(std::move(locations));
  testcluster::SimFid root{kTableCid, 16, 2};
  // One split key gives two tablets, with row 500 as the border.
  tableFid_ = cluster_->tables().CreateTable(root, "t1", kTableCid, {RowKey(500)});
  // PutRows sends bytes of its own, not cells.
  cluster_->tables().WithTable(tableFid_,
                               [](testcluster::SimTable &t) { t.keepsUnreadFamilies = true; });
  table_ = std::make_unique<TableHandle>(Plain(tableFid_), "/vol/tables/t1");
}

// The cluster goes last because the client's locations hold a raw pointer to it.
void TableTest::TearDown() {
  table_.reset();
  if (client_ != nullptr) DeleteFennClient(client_);
  client_ = nullptr;
  cluster_.reset();
}

// Sends one put per row and stops at the first error from the lookup, the call or the row's
// status. Rows already put stay in the table.
int TableTest::PutRows(int first, int count, size_t valueSize) {
  for (int i = first; i < first + count; ++i) {
    const std::string key = RowKey(i);
    const std::string value = RowValue(i, valueSize);
    TabletEntry tablet;
    if (const int error = TabletCache::GetTablet(table_.get(), client_, key, &tablet, false)) {
      return error;
    }
    fs::PutRequest request;
    fs::PutResponse response;
    fs::CompressedRow *row = request.add_rows();
    row->set_keylen(static_cast<uint32_t>(key.size()));
    fs::FamilyValueIndex *entry = row->add_familyindexes();
    entry->set_familyid(1);
    entry->set_valuelen(static_cast<uint32_t>(value.size()));
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    // The key and value travel as raw bytes beside the request, and the lengths set above tell
    // where each ends: 11 + 100 bytes for a default row.
    std::vector<iovec> data{{const_cast<char *>(key.data()), key.size()},
                            {const_cast<char *>(value.data()), value.size()}};
    const int result = DBPutRPC(client_, table_.get(), tablet.fid, &request, &response, data);
    if (result != 0) return result;
    if (response.rowstatus(0) != 0) return response.rowstatus(0);
  }
  return 0;
}

}  // namespace testing_table
}  // namespace tesk
