/*
 * Turns a prepared request into one run of the shared table call frame: the options become the
 * frame's rules, the call is bound to `fid`, and both log lines are attached before RunTableCall
 * starts.
 */
#include "table/admin/admin_call.h"

namespace tesk {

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
  // FillTableCall gets a null table here, so the frame has none to hand on.
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client, nullptr, fid, &request, reply, statusOf);
  SetRpcNoServerLine(&call, options.program, procedure, true);
  SetRpcSlowLine(&call, options.program, procedure);
  return RunTableCall(rules, &call);
}

}  // namespace tesk
