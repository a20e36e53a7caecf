// The gateways of a cluster, asked of the table server that holds a given
// file's container (procedure 110).
#include <string>

#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/admin/gateway_file.h"
#include "table/admin/gateway_reply.h"
#include "table/rpc/table_call.h"
#include "table/admin/tablet_maintenance_rpc.h"

namespace tesk {

// Order matters: credentials first, because their uid keys the path cache; then the file id, which
// tells the frame where to send the request; then the call itself. `*out` is cleared before the
// first check, so an early error leaves no addresses from an earlier call.
int GetGatewayIps(NamespaceClient *names, const char *clusterName, const char *path, bool flag,
                  GatewayAddresses *out) {
  *out = GatewayAddresses();
  TESK_TRACE(Client, Debug, ">GetGatewayIps: file %s", path != nullptr ? path : "(nil)");
  if (path == nullptr) return kTableInvalid;
  FennClient *client = GatewayFileClient(names);
  fs::GatewayLookupRequest request;
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result != 0) return result;
  const std::string file(path);
  PlainFid fid;
  result = ResolveGatewayFile(names, file, request.creds().uid(), &fid);
  // ResolveGatewayFile has already logged its failure, so no second line is written.
  if (result != 0) return result;
  const char *cluster = clusterName != nullptr ? clusterName : client->clusterName();
  // With neither a name from the caller nor one from the client, the field stays unset.
  if (cluster != nullptr) request.set_clustername(cluster);
  request.set_callerflag(flag);

  fs::GatewayLookupResponse response;
  TableCallRules rules;
  rules.form = TableCallForm::kRow;  // no usable test, no slow-call line
  rules.countCalls = false;
  rules.procedure = kGatewayLookupProc;
  rules.mirror = MirrorRule::kReadAnyReplica;
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client, nullptr, fid, &request, &response,
                ReplyStatusOf<fs::GatewayLookupResponse>);
  // The lambda copies `fid` but captures `path` as a pointer, so the caller's text must stay valid
  // until this function returns.
  call.onNoServer = [path, fid](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error,
               "GetGatewayIps failed on file %s, no server found for cid %llu fid %llu.%llu.%llu",
               path, (unsigned long long)cid, (unsigned long long)fid.cid,
               (unsigned long long)fid.cinum, (unsigned long long)fid.uniq);
  };
  result = RunTableCall(rules, &call);
  // Read before the result is tested, so a source that the reply carries reaches the caller even
  // when the call failed.
  if (response.has_source()) out->source = response.source();
  // The addresses are converted only after a good call. An error from the conversion becomes the
  // result and shares the log line below with errors of the call.
  if (result == 0) result = GatewayAddressesFromReply(response, out);
  if (result != 0) {
    TESK_TRACE(Client, Error, "GetGatewayIps failed to lookup gateway IPs %s(%lld)",
               ApiCommonErrorString(result), (long long)result);
  }
  return result;
}

}  // namespace tesk
