// Multi-tablet gets: the rows are grouped by the server that holds their
// tablet, one request per server and per 100 rows, run side by side on the
// calling thread and the writer/flusher threads. A request carries one
// filter and one row constraint for all its rows, so a row whose filter or
// constraint differs from the request's starts a request of its own. Rows
// that fail on this road go through apiCommonGet.
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/client_counters.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/result_arenas.h"
#include "table/get/api_common_get.h"
#include "table/get/slow_op_timer.h"
#include "table/key_log_text.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

// Returned negated for stream tables. kNotServed marks a server that did not take the whole
// request; its rows go to the fallback like those of other errors, but the log line is at debug
// level.
constexpr int kStreamTable = kOwnerDead;
constexpr int kNotServed = kSymlinkLoop;
constexpr int kFlusherThreads = 8;
constexpr int kNoBindings = kNoDeviceOrAddress;  // no server known for the container
constexpr size_t kServerBuckets = 127;

std::atomic<int64_t> g_liveNodes{0};

#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

struct MultiTableGetState;
struct MultiTabletGetOp;

// The server of a node: the bindings of its container and a rotating index.
struct GetServerKey {
  // Borrowed from the client's location cache; neither the array nor the bindings are freed here.
  RpcBinding *const *bindings = nullptr;
  int count = 0;
  // Atomic because several nodes of one server may run at the same time and each takes the next
  // binding.
  std::atomic<uint8_t> index{0};
};

// Consecutive rows of one tablet inside one node.
struct TabletRowGroup {
  // positions[i] is the index in the caller's list of the get that the group's row i answers.
  std::vector<size_t> positions;
  int requestIndex = 0;  // its GetRequest in the node's request
  TabletEntry tablet;
};

// One request to one server, covering up to 100 rows in any number of tablets. groups[g],
// request.gets(g), response.responses(g) and data[g] describe the same tablet rows, so the groups
// must stay in the order in which their requests were added.
struct MultiTabletGetOp {
  MultiTabletGetOp() { g_liveNodes.fetch_add(1); }
  ~MultiTabletGetOp() { g_liveNodes.fetch_sub(1); }
  fs::MultiTabletGetRequest request;
  fs::MultiTabletGetResponse response;
  MultiTableGetState *state = nullptr;
  Arena *arena = nullptr;
  std::vector<std::unique_ptr<TabletRowGroup>> groups;
  GetServerKey *server = nullptr;
  int rows = 0;
  std::vector<iovec> data;  // one record per group
  // What every row of the node is sent under.
  bool hasFilter = false;
  // Serialized forms, kept so that Group can compare a new row with the node by bytes. hasFilter
  // is separate because a filter message with no field set also serializes to nothing.
  std::string filter;
  std::string constraint;
};

// Where a get's row was found. The pointers stay good while the state owns the nodes; a null node
// means that the row has no answer from this road.
struct Answer {
  MultiTabletGetOp *node = nullptr;
  TabletRowGroup *group = nullptr;
  int row = -1;
};

// Shared by the threads of one call and kept on its stack. The nodes are built completely before
// the first one is submitted, so during the run the workers write to their own node, to the
// answers of their own rows, and to the atomics and the mutex-guarded members.
struct MultiTableGetState {
  MultiTableGetState(TableHandle *t, FennClient *c, size_t n)
      : table(t), client(c), answers(n), fallback(n, false) {}
  TableHandle *table;
  FennClient *client;
  std::mutex mutex;
  std::condition_variable cond;
  int outstanding = 0;
  std::atomic<int> error{0};
  std::atomic<bool> schemaChanged{false};
  ArenaChain arenas{ArenaChain::Kind::kMultiTabletGet};
  std::vector<Answer> answers;
  // The lock is needed even for different positions, because vector<bool> packs several entries
  // into one word. The answers vector has separate elements and does without.
  std::vector<bool> fallback;  // guarded by mutex
  // Servers (each with its nodes in order) and the server table: 127
  // chains by binding-list address, the server met last at the head.
  std::vector<std::unique_ptr<GetServerKey>> servers;
  // nodes[s] belongs to servers[s]; both grow together in ServerOf.
  std::vector<std::vector<std::unique_ptr<MultiTabletGetOp>>> nodes;
  std::array<std::deque<size_t>, kServerBuckets> chains;
};

void ToFallback(MultiTableGetState *state, size_t position) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->fallback[position] = true;
}

// Sends one node and sorts its rows into answers and fallback. A failure costs as little as
// possible: a failed call sends all rows to the fallback, a bad tablet reply its group, a bad row
// just itself. In each case state->error is set, and that is what makes the calling thread start
// the fallback.
void RunMultiTabletGetOp(MultiTabletGetOp *node) {
  MultiTableGetState *state = node->state;
  TableHandle *table = state->table;
  TESK_TRACE(ApiCommon, Debug, "DBMultiTableGetRPC for table %s, send rpc with (%lld) keys",
             table->pathText(), (long long)node->rows);
  RpcBinding *binding = nullptr;
  GetServerKey *server = node->server;
  if (server->bindings != nullptr && server->count > 0) {
    // Takes the next binding in turn, so nodes of one server spread over its addresses. With 3
    // bindings and an index of 7 this gives 8 % 3 = 2. The 8-bit index wraps from 255 to 0, which
    // the modulo tolerates.
    const uint8_t index = static_cast<uint8_t>(server->index.fetch_add(1) + 1);
    binding = server->bindings[index % server->count];
  }
  SlowOpTimer timer;
  int64_t received = 0;
  node->request.set_schemaversion(table->schemaVersion());
  const int err = DBMultiTabletGetRPC(state->client, table, &node->request, &node->response,
                                      &node->data, node->arena, binding);
  // Read before the error check, so that the notice is kept even when the call failed.
  if (node->response.flag3()) state->schemaChanged.store(true);  // the schema changed
  if (err != 0) {
    if (err == kNotServed) {
      TESK_TRACE(ApiCommon, Debug, "Error in DBMultiTabletGetRPC for table %s error: %s (%lld)",
                 table->pathText(), ApiCommonErrorString(err), (long long)err);
    } else {
      TESK_TRACE(ApiCommon, Error, "Error in DBMultiTabletGetRPC for table %s error: %s (%lld)",
                 table->pathText(), ApiCommonErrorString(err), (long long)err);
    }
    state->error.store(err);
    for (const auto &group : node->groups) {
      for (size_t p : group->positions) ToFallback(state, p);
    }
  } else {
    TESK_TRACE(ApiCommon, Debug, "Number of responses %d", node->response.responses_size());
    for (size_t g = 0; g < node->groups.size(); ++g) {
      TabletRowGroup *group = node->groups[g].get();
      // The server may return fewer tablet replies than asked for; a missing one is treated like a
      // bad one.
      const bool present = static_cast<int>(g) < node->response.responses_size();
      const fs::GetResponse *k = present ? &node->response.responses(static_cast<int>(g)) : nullptr;
      const int asked = static_cast<int>(group->positions.size());
      // Rows are matched by index, so a differing row count makes the group's reply unusable even
      // with status 0. The other groups of the node keep their answers.
      if (k == nullptr || k->status() != 0 || k->rows_size() != asked) {
        const int status = k == nullptr ? 0 : k->status();
        TESK_TRACE(
            ApiCommon, Error,
            "Response size from server for table %s. Req %lld rows, Rcvd %lld responses status %d",
            table->pathText(), (long long)asked, (long long)(k == nullptr ? 0 : k->rows_size()),
            status);
        // With status 0 the count was wrong or the reply missing, which is reported as invalid.
        state->error.store(status != 0 ? status : -kInvalid);
        for (size_t p : group->positions) ToFallback(state, p);
        continue;
      }
      // Counts the rows the server replied to, including those with a failed status.
      received += asked;
      for (int i = 0; i < asked; ++i) {
        const size_t p = group->positions[static_cast<size_t>(i)];
        const int s = k->rows(i).status();
        if (s != 0) {
          state->error.store(-s);
          const std::string &key =
              node->request.gets(group->requestIndex).rows(i).key();
          // These two are ordinary reasons to ask again, a reply that grew too large or a tablet
          // that was split, so they are logged at debug level. The row goes to the fallback for
          // other statuses too.
          if (s == kFileTooBig || s == kOutOfRange) {
            TESK_TRACE(
                ApiCommon, Debug,
                "multiget op failed for table %s with error on key %s in row = %lld, status = %lld err = %lld",
                table->pathText(), KeyLogText(key).c_str(), (long long)p, (long long)s,
                (long long)-s);
          } else {
            TESK_TRACE(
                ApiCommon, Error,
                "multiget op failed for table %s with error on key %s in row = %lld, status = %lld err = %lld",
                table->pathText(), KeyLogText(key).c_str(), (long long)p, (long long)s,
                (long long)-s);
          }
          ToFallback(state, p);
          continue;
        }
        // Written without the lock: a position belongs to one group of one node, and the calling
        // thread reads it after the wait.
        state->answers[p] = Answer{node, group, i};
        TESK_TRACE(ApiCommon, Debug,
                   "oneGetOp %d mget %d Resp %d row %d setting iov base %d len %d", (int)p,
                   (int)node->rows, group->requestIndex, i, group->requestIndex,
                   static_cast<size_t>(group->requestIndex) < node->data.size()
                       ? (int)node->data[static_cast<size_t>(group->requestIndex)].iov_len
                       : 0);
      }
    }
  }
  const long long ms = timer.DueMs();
  if (ms >= 0) {
    TESK_TRACE(
        ApiCommon, Error,
        "MultiTabletGet() decoding for table %s with fid %llu.%llu.%llu , numRows %lld, took %lld ms",
        table->pathText(), FID_OF(table->fid()), (long long)node->rows, ms);
  }
  GetClientCounters().getRowsReceived.fetch_add(received);
  TESK_TRACE(ApiCommon, Debug, "Decrementing outstanding rpc for mgop %d\n", node->rows);
  std::lock_guard<std::mutex> lock(state->mutex);
  // Must be the last use of the state, as the calling thread may return as soon as it sees 0.
  if (--state->outstanding == 0) state->cond.notify_all();
}

void RunQueued(void *, void *node, int32_t) {
  RunMultiTabletGetOp(static_cast<MultiTabletGetOp *>(node));
}

std::string_view View(const KeyBytes *key) {
  return std::string_view(reinterpret_cast<const char *>(key->data), key->data ? key->length : 0);
}

// The server entry of a container's bindings (a new one when first met,
// at the head of its chain). Its binding index starts from the container
// id plus the location cache's spread offset.
size_t ServerOf(MultiTableGetState *state, RpcBinding *const *bindings, int count,
                uint32_t cid) {
  // The list address picks the chain: address 1280 falls into chain 10, since 1280 = 10 * 127 +
  // 10.
  std::deque<size_t> &chain =
      state->chains[reinterpret_cast<uintptr_t>(bindings) % kServerBuckets];
  for (size_t s : chain) {
    // Entries are compared by the address of the list and not by its contents, so two containers
    // share an entry only if the cache gives them the same list.
    if (state->servers[s]->bindings == bindings && state->servers[s]->count == count) return s;
  }
  auto server = std::make_unique<GetServerKey>();
  server->bindings = bindings;
  server->count = count;
  // Only the low 8 bits are kept. Container 2050 with an offset of 3 gives 2053, stored as 5; the
  // first request then uses index 6.
  server->index.store(
      static_cast<uint8_t>(cid + state->client->locations()->BindingSpreadOffset()));
  state->servers.push_back(std::move(server));
  state->nodes.emplace_back();
  // The chains hold indexes and not pointers, so they stay right when the vectors grow.
  chain.push_front(state->servers.size() - 1);
  return state->servers.size() - 1;
}

// Groups row `position` (its key, filter and constraint): false when it
// went to the fallback list.
bool Group(MultiTableGetState *state, size_t position, std::string_view key,
           const fs::FilterMsg *filter, const fs::RowConstraint &constraint,
           TabletRowGroup **current, MultiTabletGetOp **currentNode) {
  TableHandle *table = state->table;
  const std::string filterBytes = filter != nullptr ? filter->SerializeAsString() : std::string();
  const std::string constraintBytes = constraint.SerializeAsString();
  auto sameRowParts = [&](const MultiTabletGetOp *node) {
    return node->hasFilter == (filter != nullptr) && node->filter == filterBytes &&
           node->constraint == constraintBytes;
  };
  TabletRowGroup *g = *current;
  MultiTabletGetOp *node = *currentNode;
  // The cheap way for neighbouring rows: no tablet lookup and no search for the server. All
  // conditions must hold, because a request has one filter and one constraint for all its rows.
  if (g != nullptr && g->tablet.Holds(key) && node->rows < kMaxRowsPerGetBatch &&
      sameRowParts(node)) {
    // Joins the current group.
  } else {
    // Consecutive keys make a group, so the same tablet can occur twice. Keys in tablets T1, T2,
    // T1 give three groups, and if one server holds both tablets these share a node.
    auto group = std::make_unique<TabletRowGroup>();
    int err = TabletCache::GetTablet(table, state->client, key, &group->tablet, false);
    if (err != 0) {
      TESK_TRACE(ApiCommon, Error, "Error fetching tablet entry");
      // Besides noting the failure, the non-zero error opens the fallback at the end; without it
      // the row in the fallback list would not be fetched.
      state->error.store(err);
      ToFallback(state, position);
      return false;
    }
    int count = 0;
    RpcBinding *const *bindings =
        state->client->locations()->GetAllBindings(group->tablet.fid.cid, true, &count);
    if (bindings == nullptr || count <= 0) {
      TESK_TRACE(ApiCommon, Error, "Error from GetAllBindings error: cid %d",
                 (int)group->tablet.fid.cid);
      state->error.store(kNoBindings);
      ToFallback(state, position);
      return false;
    }
    const size_t server = ServerOf(state, bindings, count, group->tablet.fid.cid);
    std::vector<std::unique_ptr<MultiTabletGetOp>> &nodes = state->nodes[server];
    // Looks at the newest node of the server only. An older one with room is not searched for, so
    // rows that alternate between two filters start a new node each time.
    node = nodes.empty() ? nullptr : nodes.back().get();
    if (node == nullptr || node->rows >= kMaxRowsPerGetBatch || !sameRowParts(node)) {
      auto made = std::make_unique<MultiTabletGetOp>();
      made->state = state;
      made->server = state->servers[server].get();
      made->arena = getNewArena(&state->arenas);
      state->client->AddCredentials(made->request.mutable_creds(), nullptr, nullptr, nullptr);
      if (filter != nullptr) *made->request.mutable_filter() = *filter;
      *made->request.mutable_constraint() = constraint;
      // What is stored here must match the filter and constraint just put into the request, as
      // later rows are compared with these copies.
      made->hasFilter = filter != nullptr;
      made->filter = filterBytes;
      made->constraint = constraintBytes;
      node = made.get();
      nodes.push_back(std::move(made));
    }
    fs::GetRequest *perTablet = node->request.add_gets();
    ToFidMsg(group->tablet.fid, perTablet->mutable_tablet());
    // The index of the GetRequest just added; the group is appended to the node next, so both
    // lists stay in step.
    group->requestIndex = node->request.gets_size() - 1;
    g = group.get();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      node->groups.push_back(std::move(group));
    }
  }
  // The key is copied into the request, which lets the caller release it afterwards. The row goes
  // to the current group's GetRequest, whether that was just made or is being joined.
  node->request.mutable_gets(g->requestIndex)->add_rows()->set_key(key.data(), key.size());
  g->positions.push_back(position);
  ++node->rows;
  *current = g;
  *currentNode = node;
  return true;
}

}  // namespace

int64_t LiveMultiTabletGetNodes() { return g_liveNodes.load(); }

int apiCommonMultiTabletGetRPC(const std::vector<ApiCommonGet *> &gets, bool flushPuts,
                               TableHandle *table, FennClient *client, Arena *arena) {
  // Decided before any key is taken or put flushed. It also allows passing false for the stream
  // flag when the constraints are filled below.
  if (table->info().Flags().isStream) return -kStreamTable;
  MultiTableGetState state(table, client, gets.size());
  const bool isJson = table->info().Flags().isJson;
  TESK_TRACE(ApiCommon, Debug, "-- Enter API MultiTablet get == table %s, numRows = %lld",
             table->pathText(), (long long)gets.size());
  SlowOpTimer batching;
  TabletRowGroup *current = nullptr;
  MultiTabletGetOp *currentNode = nullptr;
  // The first pass builds all nodes and sends nothing. A row may join any open node of its server,
  // so sending waits until the grouping is complete.
  for (size_t b = 0; b < gets.size(); ++b) {
    ApiCommonGet *get = gets[b];
    KeyBytes *key = get->GetKey();
    const void *filter = get->GetFilter();
    const std::string_view keyView = View(key);
    if (flushPuts) {
      const int flushed = table->puts()->FlushRange(client, keyView);
      // Only logged: the get goes on and reads what the server has.
      if (flushed != 0) {
        TESK_TRACE(ApiCommon, Error,
                   "Failed to flush buffered puts for table %s, in range/key=%s, error = %lld",
                   table->pathText(), KeyLogText(keyView).c_str(), (long long)flushed);
      }
    }
    ApiCommonRowConstraint *constraint = get->GetRowConstraint();
    fs::RowConstraint filled;
    constraint->FillRowConstraint(&filled, isJson, false);
    if (!Group(&state, b, keyView, static_cast<const fs::FilterMsg *>(filter), filled, &current,
               &currentNode)) {
      // The failed row belongs to no group. With no current group the next row looks up its own
      // tablet, and the rows already grouped are still sent.
      current = nullptr;
      currentNode = nullptr;
    }
    // The row's parts are copied into its request: they go back now, so
    // that a fallback get may take them again.
    get->ReleaseRowConstraint(constraint);
    get->ReleaseFilter(filter);
    get->ReleaseKey(key);
  }
  const long long batchMs = batching.DueMs();
  if (batchMs >= 0) {
    TESK_TRACE(ApiCommon, Error,
               "MultiTabletGet() batching for table %s with fid %llu.%llu.%llu took %lld ms",
               table->pathText(), FID_OF(table->fid()), batchMs);
  }
  // One node is kept for the calling thread and the others are submitted, so a get that needs one
  // server uses no other thread.
  MultiTabletGetOp *heldBack = nullptr;
  FlushQueue &queue = FlushQueue::Instance();
  for (const std::deque<size_t> &chain : state.chains) {
    for (size_t server : chain) {
      for (auto &node : state.nodes[server]) {
        if (heldBack == nullptr) {
          heldBack = node.get();
          continue;
        }
        TESK_TRACE(ApiCommon, Debug, "Incrementing outstanding rpc for mgop %d\n", node->rows);
        {
          std::lock_guard<std::mutex> lock(state.mutex);
          // Raised before the submit, so that a worker that finishes at once cannot bring the
          // count to 0 ahead of its own increment.
          ++state.outstanding;
        }
        queue.StartFlusherThreadsOnce(kFlusherThreads);
        queue.SubmitAsyncRequest(RunQueued, node.get())->Release();
      }
    }
  }
  if (heldBack != nullptr) {
    TESK_TRACE(ApiCommon, Debug, "Incrementing outstanding rpc for mgop %d\n", heldBack->rows);
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      ++state.outstanding;
    }
    RunMultiTabletGetOp(heldBack);
  }
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    // From here on no worker touches the state, so answers and fallback are read without the lock.
    state.cond.wait(lock, [&] { return state.outstanding == 0; });
  }
  TESK_TRACE(ApiCommon, Debug, "Decoding results numRows %d", (int)gets.size());
  int result = 0;
  bool decodeFailed = false;
  const int64_t version = static_cast<int64_t>(table->schemaVersion());
  // Stops at the first row that cannot be decoded. Rows without an answer are skipped, as the
  // fallback fetches them later.
  for (size_t b = 0; b < gets.size() && result == 0; ++b) {
    const Answer &answer = state.answers[b];
    TESK_TRACE(ApiCommon, Debug, "oneGetOp %d mget %d", (int)b,
               answer.node != nullptr ? (int)answer.node->rows : 0);
    if (answer.node == nullptr) continue;
    const size_t g = static_cast<size_t>(answer.group->requestIndex);
    TESK_TRACE(ApiCommon, Debug, "Setresult iov base %d idx %d", (int)g, answer.row);
    const iovec &data = answer.node->data[g];
    const fs::GetResponse &response = answer.node->response.responses(static_cast<int>(g));
    uint64_t start = 0;
    // Adds up the value lengths of the rows before this one in the tablet's data. If rows 0 and 1
    // have 12 and 8 bytes of values, row 2 starts at 20.
    for (int r = 0; r < answer.row; ++r) {
      for (const fs::FamilyValueIndex &index : response.rows(r).familyindexes()) {
        start += index.valuelen();
      }
    }
    // A copy, so that the offset can be set without changing the reply.
    fs::GetResponse_Row row = response.rows(answer.row);
    row.set_num2(static_cast<uint32_t>(start));
    const int r = gets[b]->DecodeResult(static_cast<const uint8_t *>(data.iov_base), data.iov_len,
                                        row, isJson, version, arena);
    if (r != 0) {
      TESK_TRACE(ApiCommon, Error, "Failed to setResult for oneGetOp %d index %d", (int)b,
                 answer.row);
      result = r;
      decodeFailed = true;
    }
  }
  // At this point result holds decoding errors only, so the schema is refreshed even when some
  // rows still have to go to the fallback, which then works with the refreshed table info.
  if (result == 0 && state.schemaChanged.load()) table->info().UpdateSchema(client);
  if (result == 0) {
    result = state.error.load();
    TESK_TRACE(ApiCommon, Debug, "MultiTableGetState error is %d", result);
  }
  Arena *arenas = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.arenas.mutex);
    arenas = state.arenas.head;
    state.arenas.head = nullptr;
  }
  // A decoding failure ends the call, as the row was served and the fallback list does not hold
  // it. An error from the state means that some rows are still missing.
  if (!decodeFailed && result != 0) {
    std::vector<ApiCommonGet *> fallback;
    for (size_t b = 0; b < gets.size(); ++b) {
      if (state.fallback[b]) fallback.push_back(gets[b]);
    }
    TESK_TRACE(ApiCommon, Debug, "Invoking apiCommonGet for %d rows", (int)fallback.size());
    // The result of the fallback replaces the stored error, so a call whose failed rows were all
    // fetched this way succeeds. With an empty list the error stays, and that is why fallback[0]
    // below exists whenever result is 0.
    result = fallback.empty() ? result : apiCommonGet(fallback, flushPuts, table, client, arena,
                                                      false, true);
    if (result == 0) {
      // The fallback's arenas join the list.
      Arena *more = fallback[0]->GetArena();
      // Takes the list away from the fallback's first get. If it kept the pointer, two gets would
      // refer to the same arenas and the caller could free them twice.
      fallback[0]->SetArena(nullptr);
      if (arenas == nullptr) {
        arenas = more;
      } else {
        // Appends at the tail, so both lists hang on one head and a single apiCommonFreeArenas
        // call frees them.
        Arena *last = arenas;
        while (last->next() != nullptr) last = last->next();
        last->set_next(more);
      }
    }
  }
  if (result == 0) {
    // The whole list goes to the first get of the caller's own list, the one place where the
    // caller looks for it, even if that get was not in the fallback.
    if (!gets.empty()) gets[0]->SetArena(arenas);
    TESK_TRACE(ApiCommon, Debug, "Setting mrget alloc to 0x%p", static_cast<void *>(arenas));
    TESK_TRACE(ApiCommon, Debug, "-- API MultiTablet Get -- table %s, error = %lld",
               table->pathText(), 0LL);
  } else {
    // On failure no get receives the list, so it is freed here.
    apiCommonFreeArenas(arenas);
    TESK_TRACE(ApiCommon, Error, "-- API MultiTablet Get -- table %s, error = %lld",
               table->pathText(), (long long)result);
  }
  return result;
}

}  // namespace tesk
