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

  inodes->Clear();
  for (const fs::InodeMetadata &inode : reply.inodelist().inodes()) {
    *inodes->Add() = inode;
  }
  *cookie = reply.cookie();
  *done = reply.done() ? 1 : 0;
  return 0;
}

namespace {

void AppendSnapshot(const fs::SnapCidInfo &from, fs::SnapshotList *out) {
  fs::SnapCidInfo *to = out->add_snapcids();
  if (from.has_num1()) to->set_num1(from.num1());
  if (from.has_cid()) to->set_cid(from.cid());
  if (from.has_num3()) to->set_num3(from.num3());
}

}  // namespace

int GetSnapshotList(uint32_t cid, const SnapshotListCall &call,
                    fs::SnapshotList *out) {
  fs::GetSnapshotListRequest request;
  request.set_cid(cid);
  fs::GetSnapshotListResponse reply;
  for (;;) {
    reply.Clear();
    int err = call(request, &reply);
    if (err == 0) err = static_cast<int>(reply.status());
    if (err != 0) return err;

    for (const fs::SnapCidInfo &snapshot : reply.snapshotlist().snapcids()) {
      AppendSnapshot(snapshot, out);
    }
    if (reply.done()) break;
    if (reply.has_cookie()) *request.mutable_cookie() = reply.cookie();
  }

  fs::SnapCidInfo *self = out->add_snapcids();
  self->set_num1(1);
  self->set_cid(cid);
  const fs::SnapshotList &last = reply.snapshotlist();
  if (last.has_num4()) out->set_num4(last.num4());
  if (last.has_num5()) out->set_num5(last.num5());
  return 0;
}

}  // namespace tesk
