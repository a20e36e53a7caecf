/*
 * Answers two paged listings from the namespace, a container's inodes and its snapshot containers.
 * ServeContainerAdmin picks the handler, which parses the protobuf request and refuses a broken
 * one with kInvalid and an unknown container with kNotFound. The snapshot ids sit packed in one
 * attribute of the container's root directory; AddSnapshotOf appends to it and SnapshotsOf unpacks
 * it, so both have to keep the same byte order.
 */
#include "testcluster/programs/container_admin_server.h"

#include <vector>

#include "common.pb.h"
#include "fileserver.pb.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr const char *kSnapshotsAttribute = "trusted.sim.snapshots";

// The snapshot containers of `cid`, kept as 4-byte ids.
std::vector<uint32_t> SnapshotsOf(const FsNamespace &names, uint32_t cid) {
  std::string bytes;
  std::vector<uint32_t> out;
  // A container without the attribute simply has no snapshots; this is not reported as an error.
  if (names.GetXattr(SimFid{cid, 16, 2}, kSnapshotsAttribute, &bytes) != 0) return out;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t id = 0;
    // Low byte first in the attribute, so it is read from the top down: bytes 2a 01 00 00 give
    // 298.
    for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(bytes[at + i]);
    out.push_back(id);
  }
  return out;
}

bool ContainerKnown(const FsNamespace &names, uint32_t cid) {
  uint64_t bytes = 0;
  // The size is thrown away; only whether the namespace knows the container matters.
  return names.ContainerBytes(cid, &bytes);
}

std::string GetInodes(const FsNamespace &names, const std::string &message) {
  fs::ContainerGetInodesRequest in;
  if (!in.ParseFromString(message) || !in.has_containerfid()) return StatusOnly(kInvalid);
  const uint32_t cid = in.containerfid().cid();
  if (!ContainerKnown(names, cid)) return StatusOnly(kNotFound);
  bool more = false;
  const std::vector<SimFid> fids = names.InodesOf(cid, in.start(), in.count(), &more);
  fs::ContainerGetInodesResponse out;
  out.set_status(0);
  out.set_flag2(more);
  // Each inode as its number and uniquifier.
  for (const SimFid &fid : fids) {
    fs::MiniInodeMsg *inode = out.add_inodes();
    inode->set_num1(fid.cinum);
    inode->set_num2(fid.uniq);
  }
  return out.SerializeAsString();
}

std::string SnapshotList(const FsNamespace &names, const std::string &message) {
  fs::GetSnapshotListRequest in;
  if (!in.ParseFromString(message) || !in.has_cid()) return StatusOnly(kInvalid);
  if (!ContainerKnown(names, in.cid())) return StatusOnly(kNotFound);
  const std::vector<uint32_t> snapshots = SnapshotsOf(names, in.cid());
  // The cookie's num1 is an index into the whole list; without a cookie the listing starts at 0.
  const size_t first = in.has_cookie() ? in.cookie().num1() : 0;
  fs::GetSnapshotListResponse out;
  out.set_status(0);
  fs::SnapshotList *list = out.mutable_snapshotlist();
  size_t next = first;
  // With five snapshots the pages start at 0, 2 and 4, and the third holds one entry and sets
  // done. A cookie past the end gives an empty page with done set.
  for (; next < snapshots.size() && next < first + kSnapshotListPage; ++next) {
    fs::SnapCidInfo *entry = list->add_snapcids();
    entry->set_num1(0);
    entry->set_cid(snapshots[next]);
    // Counted over the whole list, not the page: the third snapshot has 1002 on the second page.
    entry->set_num3(1000 + next);
  }
  list->set_num4(snapshots.size());
  list->set_num5(in.cid());
  if (next >= snapshots.size()) {
    out.set_done(true);
  } else {
    out.mutable_cookie()->set_num1(static_cast<uint32_t>(next));
    out.mutable_cookie()->set_num2(in.cid());
  }
  return out.SerializeAsString();
}

}  // namespace

bool AddSnapshotOf(FsNamespace *names, uint32_t cid, uint32_t snapCid) {
  const SimFid root{cid, 16, 2};
  std::string bytes;
  // The result is not checked because the first snapshot finds no attribute yet. A missing root
  // shows in the SetXattr result.
  names->GetXattr(root, kSnapshotsAttribute, &bytes);
  // Low byte first, the order SnapshotsOf expects.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(snapCid >> (8 * i)));
  return names->SetXattr(root, kSnapshotsAttribute, bytes) == 0;
}

bool IsContainerAdminProcedure(uint16_t procedure) {
  return procedure == kContainerGetInodesProc || procedure == kGetSnapshotListProc;
}

bool ServeContainerAdmin(FsNamespace *names, uint16_t procedure, const std::string &request,
                         Answer *answer) {
  if (procedure == kContainerGetInodesProc) {
    answer->message = GetInodes(*names, request);
    return true;
  }
  if (procedure == kGetSnapshotListProc) {
    answer->message = SnapshotList(*names, request);
    return true;
  }
  return false;
}

}  // namespace testcluster
}  // namespace tesk
