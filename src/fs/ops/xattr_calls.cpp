#include "fs/ops/xattr_calls.h"

#include "admin/container_admin.h"
#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "fs/xattr_name.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kSetXAttrProc = 148;
constexpr uint16_t kGetXAttrProc = 149;
constexpr uint16_t kRemoveXAttrProc = 151;

int CheckName(std::string_view name) {
  fs::XAttrType type;
  return ClassifyXAttrName(name, &type);
}

}  // namespace

int GetXAttr(FennClient *client, const PlainFid &fid, std::string_view name, std::string *value) {
  if (const int err = CheckName(name)) return err;
  fs::GetXAttrRequest request;
  fs::GetXAttrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  request.set_name(std::string(name));
  const int err = client->CallFileServer("GetXAttrProc", kGetXAttrProc, request.node(), false,
                                         false, &request, request.mutable_creds(), &reply,
                                         ReplyStatusOf<fs::GetXAttrResponse>);
  TESK_TRACE(Client, Debug, "GetXAttr: name %s, fid %u.%u.%u, err %d", request.name().c_str(),
             fid.cid, fid.cinum, fid.uniq, err);
  if (err == 0) *value = reply.value();
  return err;
}

int SetXAttr(FennClient *client, const PlainFid &fid, std::string_view name,
             std::string_view value, const PlainFid *hint) {
  if (const int err = CheckName(name)) return err;
  fs::SetXAttrRequest request;
  fs::SetXAttrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  request.set_name(std::string(name));
  request.set_value(std::string(value));
  if (hint != nullptr) ToFidMsg(*hint, request.mutable_hintace());
  const int err = client->CallFileServer("SetXAttrProc", kSetXAttrProc, request.node(), true,
                                         false, &request, request.mutable_creds(), &reply,
                                         ReplyStatusOf<fs::SetXAttrResponse>);
  TESK_TRACE(Client, Debug, "SetXAttr: name %s, fid %u.%u.%u, %zu bytes, err %d",
             request.name().c_str(), fid.cid, fid.cinum, fid.uniq, value.size(), err);
  return err;
}

int RemoveXAttr(FennClient *client, const PlainFid &fid, std::string_view name) {
  if (const int err = CheckName(name)) return err;
  fs::RemoveXAttrRequest request;
  fs::RemoveXAttrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  request.set_name(std::string(name));
  const int err = client->CallFileServer("RemoveXAttrProc", kRemoveXAttrProc, request.node(),
                                         true, false, &request, request.mutable_creds(), &reply,
                                         ReplyStatusOf<fs::RemoveXAttrResponse>);
  TESK_TRACE(Client, Debug, "RemoveXAttr: name %s, fid %u.%u.%u, err %d",
             request.name().c_str(), fid.cid, fid.cinum, fid.uniq, err);
  return err;
}

int GetNameContainerSize(FennClient *client, const PlainFid &fid, uint64_t *size) {
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  return GetNameContainerSize(client, msg, size);
}

}  // namespace tesk
