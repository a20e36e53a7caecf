/*
 * Serves the namespace procedures by turning wire requests into calls on FsNamespace and writing
 * the results back as wire fields. ServeNamespace splits the request into fields once and rejects
 * a broken one, then picks a handler by procedure number. The handlers share one pattern: read the
 * fids, call the namespace with the caller's credentials where it wants them, and write the status
 * first, then what that status allows. The tree itself lives in FsNamespace, and nothing is kept
 * here between requests.
 */
#include "testcluster/programs/fs_names_server.h"

#include <map>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/sim_attr.h"
#include "testcluster/programs/request_fields.h"
#include "testcluster/programs/sim_fid_bytes.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint16_t kPermission = 3, kReaddir = 9, kCreate = 11, kMkdir = 12, kUnlink = 13,
                   kRmdir = 14, kRename = 15, kSymlink = 16, kReadlink = 17, kPathForFid = 20,
                   kPathWalk = 21, kCreateConfirm = 41, kDeleteDangling = 42, kCreateDangling = 44,
                   kMkdirSU = 124, kCreateDev = 130, kHardLink = 181, kGetRoot = 63,
                   kInodeAttributes = 200, kBucketDir = 406;
// Inodes answered per page of a container listing.
constexpr size_t kInodesPerPage = 64;
// Chunk size answered to callers that ask, in units of 8 KiB (256 MiB).
constexpr uint64_t kChunkUnits = 32768;

// An unknown fid gives an empty string, so callers send an empty attribute field instead of
// failing. With `typeOnly` just the type is sent, and the subtype when it is not 0.
std::string AttrOf(FsNamespace *names, const SimFid &fid, bool typeOnly = false) {
  SimInode inode;
  if (!names->Get(fid, &inode)) return std::string();
  if (!typeOnly) return SimAttrBytes(*names, fid, inode);
  std::string out;
  WriteVarintField(2, inode.type, &out);
  if (inode.subtype != 0) WriteVarintField(27, inode.subtype, &out);
  return out;
}

// Whether `cid` is a snapshot's container (the cluster's range for them).
bool SnapshotCid(uint32_t cid) {
  const fs::TeskClusterDefaults &defaults = fs::TeskClusterDefaults::default_instance();
  // Both bounds are exclusive. The cast widens the id to 64 bits, so ids from 2^31 up stay
  // positive in the signed comparison.
  return cid > defaults.snapcidstart() && static_cast<int64_t>(cid) < defaults.snapcidend();
}

std::string PathWalk(FsNamespace *names, const Fields &fields) {
  SimFid start;
  if (!FidAt(fields, 1, &start)) return StatusOnly(kInvalid);
  std::vector<SimFid> results;
  // This is the walk status sent in field 2 if Walk leaves it alone.
  int walkStatus = 5;
  const bool stopAtBucket = fields.varints.count(4) != 0 && fields.varints.at(4) != 0;
  const int status = names->Walk(CallerAt(fields, 3), start, fields.strings2, &results,
                                 &walkStatus, stopAtBucket);
  // A failed walk is not cut short here: the walk status and whatever steps Walk put in `results`
  // are sent along with the error, so the caller can see how far it came.
  std::string out = StatusOnly(status);
  WriteVarintField(2, static_cast<uint64_t>(walkStatus), &out);
  // Holds the node before the current step, which the snapshot check below compares with.
  SimFid from = start;
  for (const SimFid &fid : results) {
    std::string result;
    WriteBytesField(1, FidBytes(fid), &result);
    WriteBytesField(2, AttrOf(names, fid), &result);
    // A step from a volume's directory into one of its snapshots names the
    // snapshot's container and the read-write container it copies.
    if (SnapshotCid(fid.cid) && !SnapshotCid(from.cid)) {
      // Only the step that crosses over gets the map. On a walk of volume directory, snapshot
      // root, file in the snapshot, the second node is mapped; for the third, `from` is already a
      // snapshot's node, so nothing is added.
      std::string snapMap;
      WriteVarintField(1, fid.cid, &snapMap);
      WriteVarintField(2, from.cid, &snapMap);
      WriteBytesField(3, snapMap, &result);
    }
    WriteBytesField(3, result, &out);
    from = fid;
  }
  return out;
}

// Create, mkdir and symlink answer alike: child 2, its attributes 3, the
// parent's attributes 5, and the chunk size 6 when asked.
std::string MakeReply(FsNamespace *names, int status, const SimFid &parent, const SimFid &child,
                      bool wantChunk) {
  std::string out = StatusOnly(status);
  // Status 17, which is "exists" in the errno numbering, carries the same fields as success, so
  // the caller learns the fid of the entry already there. The namespace must therefore fill
  // `child` for that status too.
  if (status == 0 || status == 17) {
    WriteBytesField(2, FidBytes(child), &out);
    WriteBytesField(3, AttrOf(names, child), &out);
    WriteBytesField(5, AttrOf(names, parent), &out);
    if (wantChunk) WriteVarintField(6, kChunkUnits, &out);
  }
  return out;
}

std::string Make(FsNamespace *names, const Fields &fields, uint16_t procedure) {
  SimFid parent, child;
  if (!FidAt(fields, 1, &parent)) return StatusOnly(kInvalid);
  // A symlink request has its target in field 3, which moves its attributes to field 5 and its
  // credentials to field 6; the other procedures use 4 and 5. Without an attribute message the
  // mode is 0.
  const Fields sattr = ReadFields(fields.bytes.count(procedure == kSymlink ? 5 : 4)
                                ? fields.bytes.at(procedure == kSymlink ? 5 : 4)
                                : std::string_view());
  const uint32_t mode = sattr.varints.count(1) ? static_cast<uint32_t>(sattr.varints.at(1)) : 0;
  const uint32_t credsField = procedure == kSymlink ? 6 : 5;
  // Create makes type 1, symlink type 3, and everything else that comes here, both mkdirs and the
  // bucket directory, type 2.
  const uint32_t type = procedure == kCreate ? 1 : procedure == kSymlink ? 3 : 2;
  const std::string target = procedure == kSymlink ? StringAt(fields, 3) : std::string();
  const int status = names->Make(CallerAt(fields, credsField), parent, StringAt(fields, 2), type,
                                 mode, target, 0, &child);
  // Done only on status 0: with 17 the child is an entry that was there before and must not be
  // turned into a bucket.
  if (status == 0 && procedure == kBucketDir) names->MarkBucket(child);
  // Again for a new file only, so that creating over an existing name leaves its times alone. A
  // part missing from the time message counts as 0.
  if (status == 0 && procedure == kCreate && sattr.bytes.count(6)) {
    const Fields atime = ReadFields(sattr.bytes.at(6));
    names->SetTimes(child, atime.varints.count(1) ? static_cast<uint32_t>(atime.varints.at(1)) : 0,
                    atime.varints.count(2) ? static_cast<uint32_t>(atime.varints.at(2)) : 0);
  }
  // The presence of the field is the request, whatever its value, so a field sent as 0 still gets
  // the chunk size. Create carries it as field 6, the others as field 7.
  const bool wantChunk = (procedure == kCreate && fields.varints.count(6)) ||
                         (procedure != kCreate && fields.varints.count(7));
  return MakeReply(names, status, parent, child, wantChunk);
}

std::string CreateDev(FsNamespace *names, const Fields &fields) {
  SimFid parent, child;
  if (!FidAt(fields, 1, &parent)) return StatusOnly(kInvalid);
  // This request has its attributes in field 7 and its credentials in field 8, unlike Make; the
  // entry is made with type 1, and the reply takes the same form without a chunk size.
  const Fields sattr =
      ReadFields(fields.bytes.count(7) ? fields.bytes.at(7) : std::string_view());
  const uint32_t mode = sattr.varints.count(1) ? static_cast<uint32_t>(sattr.varints.at(1)) : 0;
  const int status = names->Make(CallerAt(fields, 8), parent, StringAt(fields, 2), 1, mode, "",
                                 0, &child);
  return MakeReply(names, status, parent, child, false);
}

// Unnamed files: created in a container (field 1), confirmed or dropped
// by fid (field 1).
std::string Dangling(FsNamespace *names, const Fields &fields, uint16_t procedure) {
  if (procedure == kCreateDangling) {
    if (fields.varints.count(1) == 0) return StatusOnly(kInvalid);
    // The file gets no parent or name, and the request has no say in its mode. The fid in the
    // reply is what a later confirm or drop has to send.
    const SimFid fid = names->MakeUnnamed(CallerAt(fields, 6),
                                          static_cast<uint32_t>(fields.varints.at(1)), 0666);
    std::string out = StatusOnly(0);
    WriteBytesField(2, FidBytes(fid), &out);
    return out;
  }
  SimFid fid;
  if (!FidAt(fields, 1, &fid)) return StatusOnly(kInvalid);
  SimInode inode;
  // Confirming changes nothing; it only reports whether the fid is still known.
  if (procedure == kCreateConfirm) return StatusOnly(names->Get(fid, &inode) ? 0 : kNotFound);
  return StatusOnly(names->DropUnnamed(fid));
}

std::string Remove(FsNamespace *names, const Fields &fields, bool directory) {
  SimFid parent;
  if (!FidAt(fields, 1, &parent)) return StatusOnly(kInvalid);
  const SimCaller caller = CallerAt(fields, 4);
  const std::string name = StringAt(fields, 2);
  // Both procedures use the same request fields, so the flag does no more than choose the
  // namespace call; a status is the whole reply.
  return StatusOnly(directory ? names->Rmdir(caller, parent, name)
                          : names->Unlink(caller, parent, name));
}

std::string Rename(FsNamespace *names, const Fields &fields) {
  SimFid src, dst;
  if (!FidAt(fields, 1, &src) || !FidAt(fields, 2, &dst)) return StatusOnly(kInvalid);
  // Fields 1 and 2 are the old and new directories, 3 and 4 the old and new names.
  const int status = names->Rename(CallerAt(fields, 6), src, StringAt(fields, 3), dst,
                                   StringAt(fields, 4));
  std::string out = StatusOnly(status);
  if (status == 0) {
    // Read after the move, so both directories show their new state. For a rename within one
    // directory the two fields are equal.
    WriteBytesField(3, AttrOf(names, src), &out);
    WriteBytesField(5, AttrOf(names, dst), &out);
  }
  return out;
}

std::string HardLink(FsNamespace *names, const Fields &fields) {
  SimFid source, dir;
  if (!FidAt(fields, 1, &source) || !FidAt(fields, 2, &dir)) return StatusOnly(kInvalid);
  const int status = names->Link(CallerAt(fields, 5), source, dir, StringAt(fields, 3));
  std::string out = StatusOnly(status);
  if (status == 0) {
    // Read after linking, so the source's attributes are those the new link has left it with.
    WriteBytesField(2, AttrOf(names, source), &out);
    WriteBytesField(4, AttrOf(names, dir), &out);
  }
  return out;
}

std::string Readdir(FsNamespace *names, const Fields &fields) {
  SimFid dir;
  if (!FidAt(fields, 1, &dir)) return StatusOnly(kInvalid);
  // Field 4 asks for the long listing, which gets full attributes and a larger allowance in the
  // call below; field 8 alone changes the attributes and not the allowance.
  const bool plus = fields.varints.count(4) && fields.varints.at(4) != 0;
  // A short listing asked with attributes (field 8) carries them whole.
  const bool withAttrs = plus || (fields.varints.count(8) && fields.varints.at(8) != 0);
  const uint64_t cookie = fields.varints.count(2) ? fields.varints.at(2) : 0;
  const uint32_t count =
      fields.varints.count(5) ? static_cast<uint32_t>(fields.varints.at(5)) : 16384;
  const uint32_t limit =
      fields.varints.count(6) ? static_cast<uint32_t>(fields.varints.at(6)) : 65536;
  std::vector<SimDirEntry> entries;
  bool eod = false;
  const int status = names->Readdir(CallerAt(fields, 7), dir, cookie, count, limit,
                                    plus ? 96 : 32, &entries, &eod);
  std::string out = StatusOnly(status);
  // A failed listing has the status and nothing else, not even the end flag.
  if (status != 0) return out;
  WriteVarintField(2, eod ? 1 : 0, &out);
  for (const SimDirEntry &entry : entries) {
    std::string ent;
    WriteBytesField(1, FidBytes(entry.fid), &ent);
    WriteBytesField(2, entry.name, &ent);
    // Each entry carries its own cookie; a caller goes on from an entry by sending that cookie as
    // field 2 of its next request.
    WriteVarintField(3, entry.cookie, &ent);
    // AttrOf takes the opposite flag: without a wish for attributes an entry still tells its type.
    WriteBytesField(4, AttrOf(names, entry.fid, !withAttrs), &ent);
    WriteBytesField(3, ent, &out);
  }
  return out;
}

std::string Readlink(FsNamespace *names, const Fields &fields) {
  SimFid fid;
  if (!FidAt(fields, 1, &fid)) return StatusOnly(kInvalid);
  std::string target;
  const int status = names->Readlink(fid, &target);
  std::string out = StatusOnly(status);
  if (status == 0) {
    WriteBytesField(2, target, &out);
    WriteBytesField(3, AttrOf(names, fid), &out);
  }
  return out;
}

// The access bits of the permission procedure and the mode bit each needs:
// read (1) and execute (32) the read and execute bits, lookup (2) the
// search bit, modify (4), extend (8) and delete (16) the write bit.
struct AccessBit {
  uint32_t access;
  uint32_t mode;
};
// Delete is judged by the write bit of the node asked about; its parent directory is not looked
// at.
constexpr AccessBit kAccessBits[] = {{1, 4}, {2, 1}, {4, 2}, {8, 2}, {16, 2}, {32, 1}};

// The requested access bits the caller holds.
std::string Permission(FsNamespace *names, const Fields &fields) {
  SimFid fid;
  if (!FidAt(fields, 1, &fid)) return StatusOnly(kInvalid);
  SimInode inode;
  if (!names->Get(fid, &inode)) return StatusOnly(kNotFound);
  const uint32_t requested =
      fields.varints.count(2) ? static_cast<uint32_t>(fields.varints.at(2)) : 0;
  const SimCaller caller = CallerAt(fields, 4);
  // Starts with no rights and gains one bit at a time. If 37 is requested (read 1, modify 4,
  // execute 32) by a caller allowed to read and execute but not write, the answer is 1 + 32 = 33.
  // Bits the table lacks are never granted, and the status stays 0 even when nothing is.
  uint32_t granted = 0;
  for (const AccessBit &bit : kAccessBits) {
    if ((requested & bit.access) && FsNamespace::Allowed(caller, inode, bit.mode)) {
      granted |= bit.access;
    }
  }
  std::string out = StatusOnly(0);
  WriteVarintField(3, granted, &out);
  return out;
}

std::string PathForFid(FsNamespace *names, const Fields &fields) {
  SimFid fid;
  if (!FidAt(fields, 1, &fid)) return StatusOnly(kInvalid);
  std::string path;
  const int status = names->PathInVolume(fid, &path);
  std::string out = StatusOnly(status);
  if (status == 0) {
    WriteBytesField(2, path, &out);
    // The path is relative to its volume, so the volume id goes with it to make it complete.
    WriteVarintField(3, names->VolumeOf(fid.cid), &out);
  }
  return out;
}

// The root directory of the container of field 1.
std::string GetRoot(FsNamespace *names, const Fields &fields) {
  if (fields.varints.count(1) == 0) return StatusOnly(kInvalid);
  // A container's root directory has inode number 16 and uniq 2. InodeAttributes builds the same
  // fid, so the two must agree with how the namespace numbers its roots.
  const SimFid root{static_cast<uint32_t>(fields.varints.at(1)), 16, 2};
  SimInode inode;
  if (!names->Get(root, &inode)) return StatusOnly(kNotFound);
  std::string fid;
  WriteVarintField(1, root.cid, &fid);
  WriteVarintField(2, root.cinum, &fid);
  WriteVarintField(3, root.uniq, &fid);
  std::string out = StatusOnly(0);
  WriteBytesField(2, fid, &out);
  return out;
}

// A page of the inodes of the container of field 1; the cookie (field 3)
// holds in its field 3 the inode number to go on from.
std::string InodeAttributes(FsNamespace *names, const Fields &fields) {
  if (fields.varints.count(1) == 0) return StatusOnly(kInvalid);
  const uint32_t cid = static_cast<uint32_t>(fields.varints.at(1));
  SimInode root;
  // The root stands for the container here: if it is missing, the container is reported as not
  // found instead of as an empty last page.
  if (!names->Get(SimFid{cid, 16, 2}, &root)) return StatusOnly(kNotFound);
  // Without a cookie the listing starts at inode 0, that is, from the beginning.
  uint64_t from = 0;
  if (fields.bytes.count(3)) {
    const Fields cookie = ReadFields(fields.bytes.at(3));
    if (cookie.varints.count(3)) from = cookie.varints.at(3);
  }
  bool more = false;
  const std::vector<SimFid> fids =
      names->InodesOf(cid, static_cast<uint32_t>(from), kInodesPerPage, &more);
  std::string list;
  for (const SimFid &fid : fids) {
    SimInode inode;
    names->Get(fid, &inode);
    std::string attr;  // the weak attributes: the size only
    WriteVarintField(1, inode.size, &attr);
    std::string meta;
    WriteVarintField(1, fid.cinum, &meta);
    WriteVarintField(2, fid.uniq, &meta);
    WriteBytesField(3, attr, &meta);
    // Field 3 of `list` repeats once per inode. The inner messages are finished before they are
    // appended, because each is written with its length in front.
    WriteBytesField(3, meta, &list);
  }
  std::string out = StatusOnly(0);
  WriteBytesField(2, list, &out);
  if (!more) WriteVarintField(3, 1, &out);  // done: the last page
  std::string cookie;
  WriteVarintField(1, 1, &cookie);
  // The place to go on from is one past the last inode sent: a page ending at inode 95 gives 96,
  // which comes back in field 3 of the next request's cookie. An empty page gives back the number
  // it was asked for. The cookie is sent on the last page as well, so the done flag is what ends
  // the listing.
  WriteVarintField(3, fids.empty() ? from : fids.back().cinum + 1ULL, &cookie);
  WriteBytesField(4, cookie, &out);
  return out;
}

}  // namespace

void WriteLayout(const FsNamespace &names, const SimFid &fid, std::string *attr) {
  // An object the file store does not hold keeps no data in its primary
  // fid; the flag is sent either way, as a file server does.
  FsNamespace::DataLayout layout;
  // The chunk size is left out when there is no layout, so a reader can tell that from a real
  // value.
  if (names.Layout(fid, &layout)) WriteVarintField(11, layout.chunkSize, attr);
  WriteVarintField(40, layout.dataInPrimaryFid ? 1 : 0, attr);
}

// The file server asks this to route requests and to accept scripted statuses, and ServeNamespace
// asks it before anything else. A new procedure therefore needs a case here as well as in the
// switch of ServeNamespace, or it is never reached.
bool IsNamespaceProcedure(uint16_t procedure) {
  switch (procedure) {
    case kCreateConfirm: case kDeleteDangling: case kCreateDangling: case kCreateDev:
    case kPermission: case kReaddir: case kCreate: case kMkdir: case kUnlink: case kRmdir:
    case kRename: case kSymlink: case kReadlink: case kPathForFid: case kPathWalk:
    case kMkdirSU: case kHardLink: case kGetRoot: case kInodeAttributes: case kBucketDir:
      return true;
    default:
      return false;
  }
}

bool ServeNamespace(FsNamespace *names, uint16_t procedure, const std::string &request,
                    Answer *answer) {
  if (!IsNamespaceProcedure(procedure)) return false;
  const Fields fields = ReadFields(request);
  // A broken request still counts as served and gets an error reply; the handlers below can rely
  // on having every field of the request.
  if (!fields.whole) {
    answer->message = StatusOnly(kInvalid);
    return true;
  }
  switch (procedure) {
    case kPathWalk: answer->message = PathWalk(names, fields); break;
    case kCreate: case kMkdir: case kMkdirSU: case kSymlink: case kBucketDir:
      answer->message = Make(names, fields, procedure);
      break;
    case kUnlink: answer->message = Remove(names, fields, false); break;
    case kRmdir: answer->message = Remove(names, fields, true); break;
    case kRename: answer->message = Rename(names, fields); break;
    case kHardLink: answer->message = HardLink(names, fields); break;
    case kReaddir: answer->message = Readdir(names, fields); break;
    case kReadlink: answer->message = Readlink(names, fields); break;
    case kPathForFid: answer->message = PathForFid(names, fields); break;
    case kPermission: answer->message = Permission(names, fields); break;
    case kGetRoot: answer->message = GetRoot(names, fields); break;
    case kInodeAttributes: answer->message = InodeAttributes(names, fields); break;
    case kCreateDev: answer->message = CreateDev(names, fields); break;
    case kCreateConfirm: case kDeleteDangling: case kCreateDangling:
      answer->message = Dangling(names, fields, procedure);
      break;
    // Reached only by a procedure that IsNamespaceProcedure accepts and this switch does not name.
    default: answer->message = StatusOnly(kNotFound); break;
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
