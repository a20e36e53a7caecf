/*
 * Fills the stripelet creation and deletion requests and reads the purge and offload replies.
 * Failures come back as error numbers in the return value, with 0 for success.
 */
#include "fs/tiering_rules.h"

#include "fs/namespace_fill.h"
#include "platform/error_numbers.h"

namespace tesk {

void FillCreateStripeletRequest(uint32_t cid, const fs::CredentialsMsg &creds,
                                uint32_t serverChosen, const fs::FidMsg *fids,
                                size_t count, fs::CreateStripeletRequest *request) {
  request->Clear();
  request->set_cid(cid);
  *request->mutable_creds() = creds;
  fs::SetattrMsg *sattr = request->mutable_sattr();
  constexpr uint32_t kStripeletMode = 0666;
  SetNewObjectOwner(kStripeletMode, creds, sattr);
  sattr->set_flag12(false);
  request->set_count(serverChosen);
  // With `serverChosen` above 0 neither `fids` nor `count` is read.
  if (serverChosen == 0) {
    for (size_t i = 0; i < count; ++i) *request->add_fids() = fids[i];
  }
}

int FillDeleteStripeletRequest(const fs::FidMsg *fids, size_t count,
                               fs::DeleteStripeletRequest *request) {
  // Both checks run before the request is touched, and this one also keeps fids[0] from being read
  // in an empty list.
  if (count == 0) return kInvalid;
  for (size_t i = 1; i < count; ++i) {
    if (fids[i].cid() != fids[0].cid()) return kInvalid;
  }
  // Only the stripelet list is emptied; other fields already set in the request stay.
  request->clear_stripelets();
  for (size_t i = 0; i < count; ++i) {
    *request->add_stripelets()->mutable_fid() = fids[i];
  }
  return 0;
}

int ReadPurgeReply(const fs::TieredDataPurgeResponse &reply,
                   uint32_t *staleCids, size_t room, size_t *staleCount) {
  *staleCount = 0;
  int result = int(reply.status());
  const size_t n = size_t(reply.stalecids_size());
  if (n == 0) return result;
  // With 5 stale ids and room for 3, the first three are copied and the count is 3.
  const size_t copied = n < room ? n : room;
  for (size_t i = 0; i < copied; ++i) staleCids[i] = reply.stalecids(int(i));
  *staleCount = copied;
  // The reply's own error wins over kStale; the ids are handed out in either case.
  return result != 0 ? result : kStale;
}

int ReadInitiateOffloadReply(const fs::ContainerInitiateOffloadResponse &reply,
                             uint64_t *cookie) {
  if (reply.status() != 0) return int(reply.status());
  *cookie = reply.cookie();
  return 0;
}

}  // namespace tesk
