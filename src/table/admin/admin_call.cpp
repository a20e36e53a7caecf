#include "table/admin/admin_call.h"

#include "platform/trace.h"

namespace tesk {

void PrepareAdminCall(TableCall *call, FennClient *client, const PlainFid &fid, uint16_t program,
                      uint16_t procedure) {
  call->client = client;
  call->fid = fid;
  call->onNoServer = [fid, program, procedure](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error,
               "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
               (long long)program, (long long)procedure, (unsigned long long)cid,
               (unsigned long long)fid.cid, (unsigned long long)fid.cinum,
               (unsigned long long)fid.uniq);
  };
  call->onSlow = [fid, program, procedure](const char *server, long long ms) {
    TESK_TRACE(Client, Error, "req to server %s rpc %d.%d tablet %u.%u.%u took %ld ms", server,
               (int)program, (int)procedure, fid.cid, fid.cinum, fid.uniq, (long)ms);
  };
}

int RunAdminCall(FennClient *client, const PlainFid &fid, uint16_t procedure,
                 const google::protobuf::MessageLite &request, google::protobuf::MessageLite *reply,
                 int (*statusOf)(const google::protobuf::MessageLite &),
                 const AdminCallOptions &options) {
  TableCallRules rules;
  rules.form = TableCallForm::kAdmin;
  rules.program = options.program;
  rules.procedure = procedure;
  rules.startUpdate = options.startUpdate;
  rules.mirror = options.mirror;
  rules.passTable = false;
  TableCall call;
  PrepareAdminCall(&call, client, fid, options.program, procedure);
  call.request = &request;
  call.response = reply;
  call.statusOf = statusOf;
  return RunTableCall(rules, &call);
}

}  // namespace tesk
