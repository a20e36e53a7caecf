// Calls whose outcome depends on the row's current content: append,
// increment, check-and-put, and the two update-and-get kinds.
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/rpc/access_error_text.h"
#include "table/rpc/payload_crypt.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/rpc/table_stats.h"

namespace tesk {

namespace {

// Procedure numbers handed to RunTableCall through the rules. They select the server's operation,
// so a changed value would address a different one.
constexpr uint16_t kIncrementProc = 4;
constexpr uint16_t kCheckAndPutProc = 5;
constexpr uint16_t kAppendProc = 6;
constexpr uint16_t kUpdateAndGetProc = 8;
constexpr uint16_t kJsonUpdateAndGetProc = 9;

// Lets the trace lines print a path with %s even when the call has no table.
const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

// Picks the counter and the wording of the failure line; the operation itself is picked by the
// procedure number.
enum class CellOp { kAppend, kIncrement, kCheckAndPut };

// The shape the three single-row senders share.
template <typename Request, typename Response>
int SingleRowCall(CellOp op, uint16_t procedure, FennClient *client, TableHandle *table,
                  const PlainFid &tablet, Request *request, Response *response,
                  fs::CredentialsMsg *creds) {
  // The tablet and the credentials are written into the request before RunTableCall gets it,
  // replacing what an earlier use of the same request left there.
  ToFidMsg(tablet, request->mutable_tablet());
  creds->Clear();
  // Without credentials the call ends here, before it is counted and before anything is sent.
  if (const int error = client->AddCredentials(creds, nullptr, nullptr, nullptr)) return error;
  // Counted once per call, before the outcome is known, so failed appends and increments are
  // included. Check-and-put has no counter here.
  if (op == CellOp::kAppend) TableStats().appends.fetch_add(1);
  if (op == CellOp::kIncrement) TableStats().increments.fetch_add(1);
  TableCallRules rules;
  rules.procedure = procedure;
  // This setting and the passTable one set the three single-row calls apart from UpdateAndGet,
  // which leaves both at their defaults.
  rules.endOnStale = true;
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response, ReplyStatusOf<Response>);
  SetRpcNoServerLine(&call, kTableProgram, procedure, false);
  const int result = RunTableCall(rules, &call);
  // These two codes go back to the caller without an error line. They are the ones on which
  // CheckTabletSyncState drops the cached tablet and lets the owner retry, so they call for a new
  // tablet lookup more than for a report.
  if (result != 0 && result != kTableKeyOutOfRange && result != kTableStale) {
    // The user is named from the uid that AddCredentials put into the request. A null access
    // pointer, passed when the reply has no such part, gives the plain error text instead of the
    // permission text.
    const std::string text =
        TableAccessErrorText(table, creds->uid(), result,
                             response->has_accessresp() ? &response->accessresp() : nullptr);
    const char *path = PathOf(table);
    const auto c = (unsigned long long)tablet.cid, i = (unsigned long long)tablet.cinum,
               u = (unsigned long long)tablet.uniq;
    switch (op) {
      case CellOp::kAppend:
        TESK_TRACE(Client, Error,
                   "DBAppendRPC failed for table %s, error = %s, pfid %llu.%llu.%llu", path, text,
                   c, i, u);
        break;
      case CellOp::kIncrement:
        TESK_TRACE(Client, Error,
                   "DBIncrementRPC failed for table %s, error = %s, pfid %llu.%llu.%llu", path,
                   text, c, i, u);
        break;
      case CellOp::kCheckAndPut:
        TESK_TRACE(Client, Error,
                   "DBCheckAndPutRPC failed for table %s, error: %s, pfid %llu.%llu.%llu", path,
                   text, c, i, u);
        break;
    }
  }
  return result;
}

// Each try that found its server says whether the table's wire encryption
// comes from its policies.
void LogWireEncryptionFromPolicies(bool json, bool fromPolicies) {
  if (json) {
    if (fromPolicies) {
      TESK_TRACE(Client, Debug, "DBJsonUpdateAndGetRPC: wire encryption from policies is enabled");
    } else {
      TESK_TRACE(Client, Debug, "DBJsonUpdateAndGetRPC: wire encryption from policies is disabled");
    }
  } else if (fromPolicies) {
    TESK_TRACE(Client, Debug, "DBUpdateAndGetRPC: wire encryption from policies is enabled");
  } else {
    TESK_TRACE(Client, Debug, "DBUpdateAndGetRPC: wire encryption from policies is disabled");
  }
}

// The two update-and-get kinds; `json` picks the JSON kind's differences.
int UpdateAndGet(bool json, FennClient *client, TableHandle *table, const PlainFid &tablet,
                 fs::UpdateAndGetRequest *request, fs::UpdateAndGetResponse *response,
                 const std::vector<iovec> &rows) {
  const char *opName = json ? "DBJsonUpdateAndGetRPC" : "DBUpdateAndGetRPC";
  // Checked first because rows(0) is read further down, which is not valid on an empty list.
  if (request->rows_size() == 0) {
    TESK_TRACE(Client, Error, "%s on table %s refused: the request holds no row", opName,
               PathOf(table));
    return kTableInvalid;
  }
  ToFidMsg(tablet, request->mutable_tablet());
  if (const int error =
          client->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  // Counts the rows inside the first entry alone: an entry holding 3 rows gives 3, however many
  // entries follow. The same number feeds the rowsPut counter and the trace lines.
  const long long compressed = request->rows(0).rows_size();
  if (json) {
    TESK_TRACE(Client, Debug, "-- Enter DBJsonUpdateAndGetRPC -- table %s", PathOf(table));
  } else {
    TESK_TRACE(Client, Debug,
               "-- Enter DBUpdateAndGetRPC -- table %s, userid %llu, tablet%llu.%llu.%llu, rows "
               "size = %lld, compressedRowWithCond size = %lld",
               PathOf(table), (unsigned long long)request->creds().uid(),
               (unsigned long long)tablet.cid, (unsigned long long)tablet.cinum,
               (unsigned long long)tablet.uniq, (long long)request->rows_size(), compressed);
  }
  // Encrypted once, on the first try that found its server; every later
  // try, also after the reply policy repaired the table's key state, sends
  // the same encrypted buffers.
  EncryptedPayload payload;
  // All three must hold: a secure client, a table at hand and a table that wants wire encryption.
  // Otherwise the caller's rows go out as they are.
  const bool encrypt = client->isSecure() && table != nullptr && table->IsWireSecure();
  // A reused request may still carry the length and key of an earlier encrypted call, which would
  // describe plain rows wrongly if this call does not encrypt.
  request->clear_encryptedlen();
  request->clear_putencryptkey();
  TableCallRules rules;
  rules.procedure = json ? kJsonUpdateAndGetProc : kUpdateAndGetProc;
  rules.keepUpdate = true;
  // The plain kind ends on this error and gets a line for it through on40 below; the JSON kind has
  // neither.
  rules.endOn40 = !json;
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response,
                ReplyStatusOf<fs::UpdateAndGetResponse>);
  // These are the plain rows, replaced in onBinding when the call encrypts. Their memory belongs
  // to the caller and must stay valid until RunTableCall returns.
  call.send = rows;
  // The hook refers to locals of this function, which is sound because RunTableCall runs while
  // they are alive. It needs the binding because the session key comes from there, so encryption
  // cannot happen any earlier.
  call.onBinding = [&](RpcBinding *binding) {
    LogWireEncryptionFromPolicies(json, table != nullptr && table->wireEncryptionFromPolicies());
    // done() turns true after the first successful encryption, so a later try leaves the buffers,
    // length and key untouched.
    if (!encrypt || payload.done()) return 0;
    // On failure the request has neither length nor key and call.send still names the plain rows,
    // so the error has to be returned and not ignored.
    if (const int error = payload.Encrypt(rows, *binding, opName)) {
      return error;
    }
    // Length, key and buffers belong together and are replaced in one go; a request with just some
    // of them would not match the data sent with it.
    request->set_encryptedlen(payload.encryptedLength());
    *request->mutable_putencryptkey() = payload.key();
    // The buffers are owned by `payload`, which is declared before the call and frees them when
    // this function returns.
    call.send = payload.buffers();
    return 0;
  };
  // Adds the whole row count each time the hook runs, not once per UpdateAndGet call.
  call.beforeSend = [compressed] { TableStats().rowsPut.fetch_add(compressed); };
  // The JSON kind logs each report of a missing server, while the plain kind logs the one with
  // `tries` at 0 and stays silent on later ones.
  call.onNoServer = [json, table](uint32_t cid, int, int tries) {
    if (json) {
      TESK_TRACE(Client, Error,
                 "DBJsonUpdateAndGetRPC failed on table %s, no server found for cid %llu",
                 PathOf(table), (unsigned long long)cid);
    } else if (tries == 0) {
      TESK_TRACE(Client, Error,
                 "DBUpdateAndGetRPC failed on table %s, no server found for cid %llu",
                 PathOf(table), (unsigned long long)cid);
    }
  };
  // The JSON kind leaves both hooks unset, so slow calls and kTableNotServed get no line of their
  // own from here.
  if (!json) {
    // The tablet is captured by value and the table as a pointer, so the line can be built without
    // referring to this function's parameters.
    call.onSlow = [table, tablet](const char *server, long long ms) {
      TESK_TRACE(Client, Error,
                 "DBUpdateAndGetRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
                 PathOf(table), server, (unsigned long long)tablet.cid,
                 (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq, ms);
    };
    call.on40 = [table](const char *server, int tries) {
      TESK_TRACE(Client, Error,
                 "DBUpdateAndGetRPC for table %s, server %s retry %lld failed with err %lld",
                 PathOf(table), server, (long long)tries, (long long)kTableNotServed);
    };
  }
  const int result = RunTableCall(rules, &call);
  // The exit line is written for success and failure alike, but the early returns above for an
  // empty request or missing credentials skip it.
  if (json) {
    TESK_TRACE(Client, Debug, "-- Exit DBJsonUpdateAndGetRPC -- table %s, error = %s(%lld)",
               PathOf(table), ApiCommonErrorString(result), (long long)result);
  } else {
    TESK_TRACE(Client, Debug,
               "-- Exit DBUpdateAndGetRPC -- table %s, error = %s(%lld), rows = %lld",
               PathOf(table), ApiCommonErrorString(result), (long long)result, compressed);
  }
  return result;
}

}  // namespace

int DBAppendRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                fs::AppendRequest *request, fs::AppendResponse *response) {
  TESK_TRACE(Client, Debug, "-- Enter DBAppendRPC -- table %s", PathOf(table));
  // The last argument points into `request` itself, so the credentials SingleRowCall writes there
  // travel with the append.
  const int result = SingleRowCall(CellOp::kAppend, kAppendProc, client, table, tablet, request,
                                   response, request->mutable_creds());
  // Traced on success too; a failed append can therefore leave two lines, the error from
  // SingleRowCall and this one.
  TESK_TRACE(Client, Debug, "-- Exit DBAppendRPC -- table %s, error = %s(%lld)", PathOf(table),
             ApiCommonErrorString(result), (long long)result);
  return result;
}

int DBIncrementRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                   fs::IncrementRequest *request, fs::IncrementResponse *response) {
  TESK_TRACE(Client, Debug, "-- Enter DBIncrementRPC -- table %s", PathOf(table));
  // The operation and the procedure number are passed separately and must agree, or the counter
  // and failure line would describe a different call from the one sent.
  const int result = SingleRowCall(CellOp::kIncrement, kIncrementProc, client, table, tablet,
                                   request, response, request->mutable_creds());
  TESK_TRACE(Client, Debug, "-- Exit DBIncrementRPC -- table %s, error = %s(%lld)", PathOf(table),
             ApiCommonErrorString(result), (long long)result);
  return result;
}

int DBCheckAndPutRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                     fs::CheckAndPutRequest *request, fs::CheckAndPutResponse *response) {
  TESK_TRACE(Client, Debug, "-- Enter DBCheckAndPutRPC -- table %s", PathOf(table));
  // Goes through the same path as append and increment but adds to neither counter.
  const int result = SingleRowCall(CellOp::kCheckAndPut, kCheckAndPutProc, client, table, tablet,
                                   request, response, request->mutable_creds());
  TESK_TRACE(Client, Debug, "-- Exit DBCheckAndPutRPC -- table %s, error = %s(%lld)",
             PathOf(table), ApiCommonErrorString(result), (long long)result);
  return result;
}

int DBUpdateAndGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                      fs::UpdateAndGetRequest *request, fs::UpdateAndGetResponse *response,
                      const std::vector<iovec> &rows) {
  // Plain kind: procedure 8, ends on kTableNotServed, and logs slow calls.
  return UpdateAndGet(false, client, table, tablet, request, response, rows);
}

int DBJsonUpdateAndGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                          fs::UpdateAndGetRequest *request, fs::UpdateAndGetResponse *response,
                          const std::vector<iovec> &rows) {
  // JSON kind: procedure 9, endOn40 off, with the same encryption and row counting as the plain
  // kind.
  return UpdateAndGet(true, client, table, tablet, request, response, rows);
}

}  // namespace tesk
