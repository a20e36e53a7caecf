// Row get and put, and the multi-tablet get on a binding the caller chose.
#include <atomic>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/rpc/payload_crypt.h"
#include "table/rpc/reply_receiver.h"
#include "table/rpc/reply_sizes.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/rpc/table_stats.h"

namespace tesk {

namespace {

constexpr uint16_t kPutProc = 1;
constexpr uint16_t kGetProc = 3;
constexpr uint16_t kMultiTabletGetProc = 10;
constexpr int kNullBinding = -kNoEntry;

const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

// Both the client and the table must ask for encryption. Without a table handle there is nothing
// to ask, and the answer is false.
bool RequireEncrypted(FennClient *client, const TableHandle *table) {
  return client->isSecure() && table != nullptr && table->IsWireSecure();
}

// One row with kContainerNotHere is enough, even when the other rows succeeded. The cast is
// unchecked, so this function may only be paired with a GetResponse, as DBGetRPC does.
bool GetHasMovedRow(const google::protobuf::MessageLite &reply) {
  for (const auto &row : static_cast<const fs::GetResponse &>(reply).rows()) {
    if (row.status() == kContainerNotHere) return true;
  }
  return false;
}

// The put's counterpart: a PutResponse keeps its row statuses as a plain list of numbers, and the
// unchecked cast relies on that type.
bool PutHasMovedRow(const google::protobuf::MessageLite &reply) {
  for (int status : static_cast<const fs::PutResponse &>(reply).rowstatus()) {
    if (status == kContainerNotHere) return true;
  }
  return false;
}

void *ArenaBuffer(Arena *arena, uint64_t size) { return arena->AllocateUnaligned(size); }

// Decrypts what `receiver` got into a new arena buffer: 0 or 22.
int DecryptInto(const fs::Key &key, const ReplyReceiver &receiver, Arena *arena, iovec *out,
                const DecryptingCall &call) {
  // The reply listed no bytes, so there is nothing to decrypt and the key is not looked at.
  if (receiver.plain == 0) {
    *out = iovec{nullptr, 0};
    return 0;
  }
  // The plain rows get an arena buffer of their own, beside the received one. The caller's iovec
  // is written only after decryption succeeded, so it keeps its old value on an error.
  void *plain = arena->AllocateUnaligned(receiver.plain);
  if (plain == nullptr) return kNoMemory;
  const int rc = DecryptReplyData(key, receiver.received.iov_base, receiver.received.iov_len,
                                  plain, receiver.plain, call);
  if (rc != 0) return rc;
  *out = iovec{plain, static_cast<size_t>(receiver.plain)};
  return 0;
}

}  // namespace

// Fetches rows of one tablet. The receiver checks the data of a reply and stores it in the arena,
// while RunTableCall drives the tries through the callbacks set here. *data is written only when
// rows arrived and, if they came encrypted, were decrypted; a reply without data leaves it as the
// caller set it.
int DBGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
             fs::GetRequest *request, fs::GetResponse *response, iovec *data, Arena *arena) {
  ToFidMsg(tablet, request->mutable_tablet());
  TESK_TRACE(Client, Debug, "-- Enter DBGetRPC -- table %s, userid %llu", PathOf(table),
             (unsigned long long)request->creds().uid());
  ReplyReceiver receiver;
  // The presence of the key in the reply marks its data as encrypted. The response is read when
  // the lambda runs, not when it is created, so it must be parsed by then.
  receiver.expected = [response](uint64_t *plain, bool *encrypted) {
    *encrypted = response->has_getkey();
    return GetReplyPlainSize(*response, plain);
  };
  receiver.allocate = [arena](uint64_t size) { return ArenaBuffer(arena, size); };

  TableCallRules rules;
  rules.procedure = kGetProc;
  rules.mirror = MirrorRule::kReadAnyReplica;
  rules.rowStatusCheck = true;
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response, ReplyStatusOf<fs::GetResponse>);
  call.hasMovedRow = GetHasMovedRow;
  call.sizer = ReplyReceiver::Sizer;
  call.sizerData = &receiver;
  // Sizer never sets ok back to true, so without this reset a refused reply would spoil the next
  // try, and an old buffer could be taken for the new reply's rows.
  call.beforeSend = [&receiver] { receiver.Reset(); };
  call.replyDataOk = [&receiver] { return receiver.Check(); };
  call.onNoServer = [table, tablet](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error,
               "Get failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
               PathOf(table), (unsigned long long)cid, (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq);
  };
  call.onSlow = [table, tablet](const char *server, long long ms) {
    TESK_TRACE(Client, Error, "GetRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
               PathOf(table), server, (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq, ms);
  };
  // The callbacks refer to receiver and response, so both have to outlive this call.
  int result = RunTableCall(rules, &call);
  if (result == 0 && receiver.called && receiver.received.iov_len != 0) {
    // Data that did not decrypt never reaches the caller.
    iovec plain = receiver.received;
    if (receiver.encrypted) {
      result = DecryptInto(response->getkey(), receiver, arena, &plain,
                           DecryptingCall{DecryptingCall::kGet, {}});
    }
    if (result == 0) *data = plain;
  }
  TESK_TRACE(Client, Debug, "-- Exit DBGetRPC -- table %s, error = %s(%lld)", PathOf(table),
             ApiCommonErrorString(result), (long long)result);
  return result;
}

// Sends the rows of one tablet. For a table that needs encryption, onBinding swaps the plain
// buffers in call.send for encrypted ones, which can happen only once a binding is known because
// its session key may be used.
int DBPutRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
             fs::PutRequest *request, fs::PutResponse *response,
             const std::vector<iovec> &rows) {
  const long long rowCount = request->rows_size();
  TESK_TRACE(Client, Debug, "-- Enter DBPutRPC -- table %s, tablet%llu.%llu.%llu, rows = %lld",
             PathOf(table), (unsigned long long)tablet.cid, (unsigned long long)tablet.cinum,
             (unsigned long long)tablet.uniq, rowCount);
  ToFidMsg(tablet, request->mutable_tablet());
  TableCallRules rules;
  rules.procedure = kPutProc;
  rules.keepUpdate = true;
  rules.rowStatusCheck = true;
  // A single row with ostrarowinfo moves the whole put to kIndexProgram, so the search stops at
  // the first one found.
  for (const auto &row : request->rows()) {
    if (row.has_ostrarowinfo()) {
      rules.program = kIndexProgram;
      break;
    }
  }
  // Encrypted once, on the first try that found its server; every later
  // try sends the same encrypted buffers.
  EncryptedPayload payload;
  const bool encrypt = RequireEncrypted(client, table);
  // The request belongs to the caller and could still carry these fields from an earlier use; left
  // set, they would describe plain rows as encrypted.
  request->clear_encryptedlen();
  request->clear_putkey();
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response, ReplyStatusOf<fs::PutResponse>);
  call.hasMovedRow = PutHasMovedRow;
  call.send = rows;
  call.onBinding = [&](RpcBinding *binding) {
    if (!encrypt || payload.done()) return 0;
    // On an error call.send still holds the plain rows, so the error has to be returned rather
    // than only logged.
    if (const int error = payload.Encrypt(rows, *binding, "DBPutRPC")) {
      return error;
    }
    // Length, key and buffers come from one encryption and must be replaced together. call.send
    // now refers to memory that payload manages, so payload has to live until RunTableCall
    // returns.
    request->set_encryptedlen(payload.encryptedLength());
    *request->mutable_putkey() = payload.key();
    call.send = payload.buffers();
    return 0;
  };
  call.beforeSend = [rowCount] { TableStats().rowsPut.fetch_add(rowCount); };
  call.onNoServer = [table](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error, "DBPutRPC failed on table %s, no server found for cid %llu",
               PathOf(table), (unsigned long long)cid);
  };
  call.onSlow = [table, tablet](const char *server, long long ms) {
    TESK_TRACE(Client, Error,
               "PutRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
               PathOf(table), server, (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq, ms);
  };
  const int result = RunTableCall(rules, &call);
  TESK_TRACE(Client, Debug, "-- Exit DBPutRPC -- table %s, error = %s(%lld),rows = %lld",
             PathOf(table), ApiCommonErrorString(result), (long long)result, rowCount);
  return result;
}

namespace {

// A pointer as the trace lines of the multi-tablet get print it.
int TraceInt(const void *pointer) {
  // Where pointers have 64 bits only the low 32 are kept, so the number serves for comparing trace
  // lines and cannot be turned back into an address.
  return static_cast<int>(reinterpret_cast<uintptr_t>(pointer));
}

// The rows of each tablet response of a multi-tablet get reply.
void TraceMultiGetRows(const fs::MultiTabletGetResponse &response, size_t requests) {
  TESK_TRACE(Client, Debug, "Number of requests %d responses %d", static_cast<int>(requests),
             response.responses_size());
  for (int i = 0; i < response.responses_size(); ++i) {
    const auto &rows = response.responses(i).rows();
    TESK_TRACE(Client, Debug, "Number of rows %d for response %d", rows.size(), i);
    for (int r = 0; r < rows.size(); ++r) {
      TESK_TRACE(Client, Debug, "row %d status %d", r, rows.Get(r).status());
    }
  }
}

}  // namespace

// Makes one request on the given binding, without RunTableCall and its choice of server, so it
// counts, times and checks the call itself. On success data gains one iovec per tablet response,
// in reply order, all cut from one arena buffer; a response without bytes gets a null one.
int DBMultiTabletGetRPC(FennClient * /*client*/, TableHandle *table,
                        fs::MultiTabletGetRequest *request, fs::MultiTabletGetResponse *response,
                        std::vector<iovec> *data, Arena *arena, RpcBinding *binding) {
  TESK_TRACE(Client, Debug, "-- Enter DBMultiTabletGetRPC -- table %s, binding %p userid %llu",
             PathOf(table), (const void *)binding, (unsigned long long)request->creds().uid());
  if (binding == nullptr) {
    TESK_TRACE(Client, Error, "DBMultiTabletGetRPC failed as null binding passed");
    return kNullBinding;
  }
  char server[kPeerTextSize];
  // Taken before the request goes out, since both the slow-call line and the exit line name the
  // server.
  binding->FormatCurrentPeer(server, sizeof server);
  const size_t requests = static_cast<size_t>(request->gets_size());
  std::vector<uint64_t> sizes;
  ReplyReceiver receiver;
  // Called by Sizer, by Check or directly below. Besides answering, it fills sizes, which
  // CutBySizes needs later.
  receiver.expected = [response, requests, &sizes](uint64_t *plain, bool *encrypted) {
    TraceMultiGetRows(*response, requests);
    *encrypted = response->has_multitabletgetkey();
    if (!MultiGetReplySizes(*response, requests, &sizes, plain)) return false;
    // MultiGetReplySizes makes one entry per request. With 5 requests and 3 responses the last two
    // entries are cut off here; otherwise data would gain two null iovecs that belong to no
    // response.
    sizes.resize(static_cast<size_t>(response->responses_size()));
    return true;
  };
  receiver.allocate = [arena](uint64_t size) {
    void *buffer = ArenaBuffer(arena, size);
    TESK_TRACE(Client, Debug, "iov base %d len %d", TraceInt(buffer), static_cast<int>(size));
    return buffer;
  };
  // Read once, so that the start time and the later comparison agree. If the setting were read
  // again and had been switched on meanwhile, start would be 0 and the elapsed time meaningless.
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  const int64_t start = threshold > 0 ? LeasedMonotonicNanos() : 0;
  RpcCounterInc(kTableProgram, kMultiTabletGetProc);
  int result = binding->SendRequest(kTableProgram, kMultiTabletGetProc, request, response, {}, {},
                                    nullptr, nullptr, ReplyReceiver::Sizer, &receiver);
  // Undoes the increment before the result is looked at, so that a failed request is taken off the
  // count too.
  RpcCounterDec(kTableProgram, kMultiTabletGetProc);
  // The order matters: the status is read only from a reply that arrived, and the data is checked
  // only for a reply whose status is 0. The first error found is the one returned.
  if (result == 0) result = response->status();
  if (result == 0 && !receiver.Check()) result = kTableInvalid;
  if (result == 0 && !receiver.called) {
    // No data: the sizes still say how many responses there are.
    uint64_t plain = 0;
    bool encrypted = false;
    if (!receiver.expected(&plain, &encrypted)) result = kTableInvalid;
  }
  if (result == 0) {
    if (threshold > 0) {
      const long long ms = ElapsedMs(start, LeasedMonotonicNanos());
      if (ms >= threshold) {
        const PlainFid fid = table ? table->fid() : PlainFid{};
        TESK_TRACE(Client, Error,
                   "MultiTabletGetRPC to server %s for table %s with fid %u.%u.%u binding %p "
                   "took %lld ms",
                   server, PathOf(table), fid.cid, fid.cinum, fid.uniq, (const void *)binding,
                   ms);
      }
    }
    // Without data this is null with length 0, and CutBySizes still appends a null iovec for each
    // response, since all their sizes are 0.
    iovec all = receiver.received;
    if (receiver.called && receiver.encrypted && receiver.received.iov_len != 0) {
      TESK_TRACE(Client, Debug,
                 "DBMultiTabletGetRPC: Decrypting data, encrypted len %lldunencrypted len %lld",
                 (long long)receiver.received.iov_len, (long long)receiver.plain);
      result = DecryptInto(response->multitabletgetkey(), receiver, arena, &all,
                           DecryptingCall{DecryptingCall::kMultiTabletGet, {}});
    }
    // data may already hold entries; the trace loop subtracts this count to number the responses
    // from 0.
    const size_t first = data->size();
    // A cut that fails midway may already have appended pieces, so the whole vector is emptied,
    // including entries from before this call.
    if (result == 0 && !CutBySizes(all.iov_base, all.iov_len, sizes, data)) {
      data->clear();
      result = kTableInvalid;
    }
    for (size_t i = first; result == 0 && i < data->size(); ++i) {
      TESK_TRACE(Client, Debug, "resp %d iov %d iov_base %d len %d", static_cast<int>(i - first),
                 static_cast<int>(i), TraceInt((*data)[i].iov_base),
                 static_cast<int>((*data)[i].iov_len));
    }
  }
  // Printed for a result of 0 as well, with the same wording.
  TESK_TRACE(Client, Debug,
             "-- Exit DBMultiTabletGetRPC to server %s failed with error=%s(%d), binding %p",
             server, ApiCommonErrorString(result), result, (const void *)binding);
  return result;
}

}  // namespace tesk
