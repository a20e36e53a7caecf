// table/admin: administration of tables: the administrative call form,
// table creation and linking, attributes and schema, column families,
// single tablets (split, compaction, merge, statistics), gateways, the
// import of bulk-loaded files, and the calls a writer/flusher thread runs
// for a waiting caller. Uses table/rpc and src/table.
//
// The administrative form of the table call frame for table-level
// procedures: credentials from the client, the frame's own no-server and
// slow-call lines, the reply read into the caller's message.
#pragma once

#include "table/rpc/table_call.h"

namespace tesk {

// What an administrative call may choose beyond the procedure.
struct AdminCallOptions {
  uint16_t program = kTableProgram;
  MirrorRule mirror = MirrorRule::kFail;
  bool startUpdate = true;  // false: any replica may answer
};

// One administrative call of `procedure` on the container of `fid`:
// `request` is sent as it is (credentials already in it), the reply goes
// into `reply` and `statusOf` reads its status. 0, a positive error, or
// the cache's error negated.
int RunAdminCall(FennClient *client, const PlainFid &fid, uint16_t procedure,
                 const google::protobuf::MessageLite &request, google::protobuf::MessageLite *reply,
                 int (*statusOf)(const google::protobuf::MessageLite &),
                 const AdminCallOptions &options = {});

// The same with the status read from field 1 of the reply's own class.
template <typename Reply>
int RunAdminCall(FennClient *client, const PlainFid &fid, uint16_t procedure,
                 const google::protobuf::MessageLite &request, Reply *reply,
                 const AdminCallOptions &options = {}) {
  return RunAdminCall(client, fid, procedure, request, reply, ReplyStatusOf<Reply>, options);
}

}  // namespace tesk
