// Linking a table made without a name into its directory (file server,
// program 28), and a usable binding for callers that send on their own.
#include "fileserver.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// Procedure numbers count per program: 104 is a tablet merge among the table calls but a directory
// link here, so DirConnect has to set the program in its options.
constexpr uint16_t kFileServerProgram = 28;
constexpr uint16_t kDirConnectProc = 104;

}  // namespace

// Links fid under name in the parent directory. The call goes to the container of the parent,
// since the entry is made there, not to that of the child.
int DirConnect(FennClient *client, const PlainFid &parent, const std::string &name,
               const PlainFid &fid) {
  fs::DirConnectRequest request;
  fs::DirConnectResponse response;
  ToFidMsg(parent, request.mutable_parent());
  ToFidMsg(fid, request.mutable_child());
  request.set_name(name);
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    AdminCallOptions options;
    options.program = kFileServerProgram;
    result = RunAdminCall(client, parent, kDirConnectProc, request, &response, options);
  }
  if (result != 0) {
    TESK_TRACE(Client, Error, "DirConnect failed for table %s, pfid %llu.%llu.%llu, error = %lld",
               name, (unsigned long long)parent.cid, (unsigned long long)parent.cinum,
               (unsigned long long)parent.uniq, (long long)result);
  }
  return result;
}

// Writes *binding only when it returns 0. A missing binding gives the error that the lookup
// reported.
int GetUsableBinding(FennClient *client, const PlainFid &fid, RpcBinding **binding) {
  ClientLocations *locations = client->locations();
  int serverIndex = 0;
  int error = 0;
  RpcBinding *found = locations->GetBinding(fid.cid, true, &serverIndex, &error, false);
  if (found == nullptr) return error;
  // Needs the serverIndex filled in by GetBinding above. A binding whose server cannot be used now
  // yields kTableAgain, which tells the caller to try later.
  if (!locations->IsServerUsable(fid.cid, found, serverIndex)) return kTableAgain;
  *binding = found;
  return 0;
}

}  // namespace tesk
