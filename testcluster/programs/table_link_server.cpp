/*
 * Turns a link request into one namespace call made under the caller's uid and groups; the reply
 * carries only a status.
 */
#include "testcluster/programs/table_link_server.h"

#include "fileserver.pb.h"
#include "testcluster/programs/sim_fid_msg.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

}  // namespace

std::string DirConnect(FsNamespace *names, const std::string &request) {
  fs::DirConnectRequest in;
  // An absent name reads as empty, so it is refused too.
  if (!in.ParseFromString(request) || !in.has_parent() || !in.has_child() || in.name().empty()) {
    return StatusOnly(kInvalid);
  }
  SimCaller caller;
  caller.uid = in.has_creds() ? in.creds().uid() : 0xFFFFFFFEu;  // none: nobody
  // Without credentials creds() is protobuf's default instance, so the group list is empty.
  caller.gids.assign(in.creds().gids().begin(), in.creds().gids().end());
  return StatusOnly(names->Link(caller, FromMsg(in.child()), FromMsg(in.parent()), in.name()));
}

}  // namespace testcluster
}  // namespace tesk
