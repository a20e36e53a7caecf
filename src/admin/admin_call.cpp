/*
 * Prepares and runs administrative file-server requests on top of the client's own call loop. A
 * caller builds a shape from a fid, may fill its credentials early, then hands it to the loop.
 */
#include "admin/admin_call.h"

namespace tesk {

int RunAdminCall(FennClient *client, const char *procName, uint16_t procedure,
                 const FennClient::CallShape &shape, google::protobuf::MessageLite *request,
                 google::protobuf::MessageLite *reply, AdminStatusOf statusOf,
                 const RequestLine &line) {
  // The caller's shape is const and stays as it was; only this copy has fail-fast turned off.
  FennClient::CallShape admin = shape;
  admin.failFast = false;
  return client->RunCallLoop(
      admin, [procName, procedure] { return FennClient::TryProcedure{procedure, procName}; },
      request, reply, statusOf, line);
}

int FillAdminCredentials(FennClient *client, FennClient::CallShape *shape) {
  if (shape->creds == nullptr) return 0;
  if (const int error =
          client->AddCredentials(shape->creds, shape->userName, shape->sattr, shape->capability)) {
    return error;
  }
  // Null marks the credentials as already filled, so a second call with this shape returns 0
  // without adding them again.
  shape->creds = nullptr;
  return 0;
}

FennClient::CallShape AdminShape(const fs::FidMsg &fid, bool update) {
  FennClient::CallShape shape;
  shape.fid = fid;
  shape.bindForUpdate = update;
  shape.isUpdate = update;
  return shape;
}

fs::FidMsg ContainerFid(uint32_t cid) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(0);
  fid.set_uniq(0);
  return fid;
}

}  // namespace tesk
