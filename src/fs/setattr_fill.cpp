/*
 * Fills the two time-only attribute changes. Both start from FillTimeUpdate, which resets the
 * request and sets the parts they share, and then mark in `sattr` which times are to become the
 * current time.
 */
#include "fs/setattr_fill.h"

#include "wire/setattr.h"

namespace tesk {

namespace {

void FillTimeUpdate(const fs::FidMsg &node, const fs::CredentialsMsg &creds,
                    fs::SetattrRequest *request) {
  request->Clear();
  *request->mutable_node() = node;
  *request->mutable_creds() = creds;
  request->set_flag3(true);
  request->set_flag7(true);
}

}  // namespace

void FillAccessTimeUpdate(const fs::FidMsg &node, const fs::CredentialsMsg &creds,
                          fs::SetattrRequest *request) {
  // Has to come first: the Clear inside would wipe a `sattr` filled before it.
  FillTimeUpdate(node, creds, request);
  FillAccessTimeNowSetattr(request->mutable_sattr());
}

void FillModifyTimeUpdate(const fs::FidMsg &node, const fs::CredentialsMsg &creds,
                          fs::SetattrRequest *request) {
  FillTimeUpdate(node, creds, request);
  request->mutable_sattr()->set_mtimenow(true);
  request->mutable_sattr()->set_ctimenow(true);
}

}  // namespace tesk
