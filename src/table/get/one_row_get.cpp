/*
 * Starts a single-row read on the calling thread and finishes it in a callback, with one heap
 * object carrying the request, reply, arenas and caller's completion between the two. The start
 * succeeds only if the tablet is already cached and a binding is found; otherwise it returns false
 * and sends nothing. Once sent, the object belongs to the reply callback, which checks the answer,
 * decodes it into the get, frees the object and then runs the completion. Any reply that is not a
 * plain answer becomes kTableAgain, without a retry here.
 */
#include "table/get/one_row_get.h"

#include <sys/uio.h>

#include <memory>
#include <string_view>

#include "dbserver.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "platform/arena.h"
#include "platform/trace.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "table/common/result_arenas.h"
#include "table/put/table_puts.h"
#include "table/rpc/reply_receiver.h"
#include "table/rpc/reply_sizes.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr uint16_t kGetProc = 3;
// A lookup that never asks a server: only a cached tablet is found.
constexpr int kNotCached = 11;

struct OneRowGet {
  ApiCommonGet *get = nullptr;
  TableHandle *table = nullptr;
  FennClient *client = nullptr;
  OneRowGetCompletion completion = nullptr;
  void *arg = nullptr;
  TabletEntry tablet;
  fs::GetRequest request;
  fs::GetResponse response;
  ReplyReceiver receiver;
  ArenaChain arenas{ArenaChain::Kind::kGet};
  RpcBinding *binding = nullptr;
  int serverIndex = 0;
  bool isJson = false;

  // Frees whatever arenas are still on the chain. After a successful decode the head is null
  // because the get has taken them; on the other paths the reply's memory goes here.
  ~OneRowGet() {
    std::lock_guard<std::mutex> lock(arenas.mutex);
    apiCommonFreeArenas(arenas.head);
  }
};

std::string_view KeyView(const KeyBytes *key) {
  // A null data pointer gives an empty view whatever the length field says.
  return std::string_view(reinterpret_cast<const char *>(key->data), key->data ? key->length : 0);
}

// Whether the reply is the row's plain answer, checked by the reply policy
// like any other.
bool PlainAnswer(OneRowGet *g, int rpcError) {
  // The order matters: the transport result comes first, then the reply status and the receiver's
  // own check, and only then the policy and the row fields. rows(0) is read only after rows_size()
  // is known to be 1.
  if (rpcError != 0) return false;
  const fs::GetResponse &reply = g->response;
  if (reply.status() != 0 || !g->receiver.Check()) return false;
  fs::FidMsg fid;
  ToFidMsg(g->tablet.fid, &fid);
  RetryBudget budget;
  if (g->client->HandleRpcReply(0, 0, kTableProgram, kGetProc, g->binding, g->serverIndex, fid,
                                true, budget, false, g->table->refresher()) != 0) {
    return false;
  }
  // Encrypted data, a changed schema or a row the server did not serve
  // (moved, split, too big, absent) take the full road.
  return !g->receiver.encrypted && !reply.schemachanged() && reply.rows_size() == 1 &&
         reply.rows(0).status() == 0;
}

// Call only after PlainAnswer returned true, since rows(0) must exist. The row is copied, so the
// change below leaves the response itself untouched.
int Decode(OneRowGet *g) {
  fs::GetResponse_Row row = g->response.rows(0);
  row.set_num2(0);
  const iovec &data = g->receiver.received;
  const int err = g->get->DecodeResult(static_cast<const uint8_t *>(data.iov_base), data.iov_len,
                                       row, g->isJson,
                                       static_cast<int64_t>(g->table->schemaVersion()), nullptr);
  // Returning here leaves the arenas on the chain, so they are freed with the request object and
  // the get receives none.
  if (err != 0) return err;
  std::lock_guard<std::mutex> lock(g->arenas.mutex);
  g->get->SetArena(g->arenas.head);
  // Ownership has moved to the get. Without this reset the destructor would free arenas that the
  // get now holds.
  g->arenas.head = nullptr;
  return 0;
}

void Replied(void *data, int32_t rpcError) {
  // Takes back the ownership released before the send, so every path out of this function frees
  // the object.
  std::unique_ptr<OneRowGet> g(static_cast<OneRowGet *>(data));
  RpcCounterDec(kTableProgram, kGetProc);
  // The program, called back, usually reads again at once: as for a
  // waiting caller, the loop stays awake for its next request.
  if (RpcServer *server = g->binding->table()->server()) server->StayAwake();
  const int result = PlainAnswer(g.get(), rpcError) ? Decode(g.get()) : kTableAgain;
  // Both values live in the object, so they are copied out before it is freed. Freeing comes
  // before the completion because the get, table and client are only promised to live until that
  // has run.
  const OneRowGetCompletion completion = g->completion;
  void *arg = g->arg;
  g.reset();
  completion(arg, result);
}

}  // namespace

bool apiCommonGetOneAsync(ApiCommonGet *get, TableHandle *table, FennClient *client,
                          OneRowGetCompletion completion, void *arg) {
  KeyBytes *key = get->GetKey();
  const std::string_view keyView = KeyView(key);
  auto g = std::make_unique<OneRowGet>();
  const auto cachedOnly = [](TableHandle *, std::string_view, TabletEntry *, bool) {
    return kNotCached;
  };
  // Encrypted replies are left to the full road, which decrypts them.
  const bool secure = client->isSecure() && table->IsWireSecure();
  // The checks short-circuit: a key that may have a put pending is refused before the tablet
  // lookup. On a cache miss the lookup gets kNotCached from the callback, which is nonzero and so
  // makes this false.
  const bool plain = !secure && !table->puts()->MayHoldKey(keyView) &&
                     TabletCache::GetTablet(table, cachedOnly, keyView, &g->tablet, false) == 0;
  int error = 0;
  if (plain) {
    g->binding =
        client->locations()->GetBinding(g->tablet.fid.cid, true, &g->serverIndex, &error, false);
  }
  // One test covers both refusals: the binding is still null when the read was not plain, and also
  // when no binding was obtained. The key must be released on this path too.
  if (g->binding == nullptr) {
    get->ReleaseKey(key);
    return false;
  }
  g->get = get;
  g->table = table;
  g->client = client;
  g->completion = completion;
  g->arg = arg;
  // Kept in the object so that the constraint built now and the decode done later use the same row
  // format.
  g->isJson = table->info().Flags().isJson;
  fs::GetRequest &request = g->request;
  client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  request.set_num2(table->schemaVersion());
  ToFidMsg(g->tablet.fid, request.mutable_tablet());
  fs::GetRequest_Row *row = request.add_rows();
  row->set_key(keyView.data(), keyView.size());
  ApiCommonRowConstraint *constraint = get->GetRowConstraint();
  constraint->FillRowConstraint(row->mutable_constraint(), g->isJson, table->info().Flags().isStream);
  get->ReleaseRowConstraint(constraint);
  const void *filter = get->GetFilter();
  if (filter != nullptr) *row->mutable_filter() = *static_cast<const fs::FilterMsg *>(filter);
  get->ReleaseFilter(filter);
  // Released only now because keyView points into the key's memory; set_key has copied the bytes
  // into the request.
  get->ReleaseKey(key);

  // From here the raw pointer is owned by the pending call. The lambdas below may capture
  // addresses inside the object because it stays in place on the heap until Replied frees it.
  OneRowGet *sent = g.release();
  Arena *arena = getNewArena(&sent->arenas);
  ReplyReceiver &receiver = sent->receiver;
  fs::GetResponse *response = &sent->response;
  receiver.expected = [response](uint64_t *plainBytes, bool *encrypted) {
    *encrypted = response->has_getkey();
    return GetReplyPlainSize(*response, plainBytes);
  };
  receiver.allocate = [arena](uint64_t size) { return arena->AllocateUnaligned(size); };
  TESK_TRACE(Client, Debug, "One-row get for table %s on the RPC thread", table->pathText());
  // Counted before sending, because the reply may run on another thread and decrement the counter
  // before SendRequest returns.
  RpcCounterInc(kTableProgram, kGetProc);
  // Nothing may touch the object after this call, as Replied may already have freed it.
  sent->binding->SendRequest(kTableProgram, kGetProc, &sent->request, &sent->response, {}, {},
                             Replied, sent, ReplyReceiver::Sizer, &sent->receiver);
  return true;
}

}  // namespace tesk
