/*
 * Builds one page request, sends it through the caller's function and unpacks the reply; feeding
 * the cookie back in continues the listing.
 */
#include "wire/listing.h"

namespace tesk {

int GetInodeAttributesPage(
    uint32_t cid, uint32_t snapcid, const InodeAttributesCall &call,
    fs::InodeIteratorCookie *cookie, uint8_t *done,
    google::protobuf::RepeatedPtrField<fs::InodeMetadata> *inodes) {
  fs::GetInodeAttributesRequest request;
  request.set_cid(cid);
  request.set_snapcid(snapcid);
  if (cookie->has_num1()) *request.mutable_cookie() = *cookie;

  fs::GetInodeAttributesResponse reply;
  int err = call(request, &reply);
  if (err == 0) err = static_cast<int>(reply.status());
  if (err != 0) return err;

  // Outputs are touched only after both the call and the reply's status have succeeded, so a
  // failed page can be asked for again with the same cookie.
  inodes->Clear();
  for (const fs::InodeMetadata &inode : reply.inodelist().inodes()) {
    *inodes->Add() = inode;
  }
  *cookie = reply.cookie();
  *done = reply.done() ? 1 : 0;
  return 0;
}

}  // namespace tesk
