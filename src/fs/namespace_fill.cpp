/*
 * Builds the protobuf requests that create files, directories, device nodes, symbolic links and
 * dangling files, and sends none of them. Each fill clears the caller's request, then writes the
 * parent or container, the attributes and a copy of the credentials, so anything a caller adds
 * must be set after the fill. SetNewObjectOwner supplies mode and owner to all the fills, and
 * FileTimeFromNanos makes the stamp that file and device creation put in both time fields.
 */
#include "fs/namespace_fill.h"

#include <cerrno>

namespace tesk {

namespace {

constexpr uint32_t kDanglingFileMode = 0666;
constexpr uint32_t kSymlinkMode = 0777;
constexpr uint32_t kDanglingTimeoutSeconds = 7200;

}  // namespace

fs::FileTimeMsg FileTimeFromNanos(int64_t realtimeNanos) {
  fs::FileTimeMsg time;
  // The remainder below one second is cut, not rounded, to units of 100000 ns: 1500000000123456789
  // gives 1500000000 seconds and 1234 tenthmillis.
  time.set_seconds(uint32_t(realtimeNanos / 1000000000));
  time.set_tenthmillis(uint32_t(realtimeNanos % 1000000000 / 100000));
  return time;
}

void SetNewObjectOwner(uint32_t mode, const fs::CredentialsMsg &creds,
                       fs::SetattrMsg *sattr) {
  sattr->set_mode(mode);
  sattr->set_uid(creds.uid());
  // gids(0) must not be read on an empty list.
  if (creds.gids_size() > 0) sattr->set_gid(creds.gids(0));
}

void FillCreateRequest(const fs::FidMsg &parent, const std::string &name,
                       const CreateFileArgs &args, const fs::CredentialsMsg &creds,
                       const fs::FileTimeMsg &now, fs::CreateRequest *request) {
  // A reused request would otherwise keep optional fields of its last use, such as num14, that
  // this fill does not write again.
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_name(name);
  request->set_flag3(true);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(args.mode, creds, sattr);
  *sattr->mutable_atime() = now;
  *sattr->mutable_mtime() = now;
  // Tests presence, not value: a chunk size of 0 that the caller gave is still sent.
  if (args.chunkSize) sattr->set_num14(*args.chunkSize);
  *request->mutable_creds() = creds;
  if (args.wantNum6) request->set_flag6(true);
}

void FillMkdirRequest(const fs::FidMsg &parent, const std::string &name,
                      const MkdirArgs &args, const fs::CredentialsMsg &creds,
                      fs::MkdirRequest *request) {
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_name(name);
  request->set_flag3(true);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(args.mode, creds, sattr);
  // Three cases: no value leaves flag12 unset, while true and false are both sent.
  if (args.compression) sattr->set_flag12(*args.compression);
  if (args.chunkSize) sattr->set_num14(*args.chunkSize);
  *request->mutable_creds() = creds;
  if (args.wantNum6) request->set_flag7(true);
}

void FillCreateDevRequest(const fs::FidMsg &parent, const std::string &name,
                          fs::FileSubType subtype, int32_t major, int32_t minor,
                          uint32_t mode, const fs::CredentialsMsg &creds,
                          const fs::FileTimeMsg &now, fs::CreateDevRequest *request) {
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_name(name);
  request->set_subtype(subtype);
  request->set_major(major);
  request->set_minor(minor);
  request->set_flag6(true);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(mode, creds, sattr);
  *sattr->mutable_atime() = now;
  *sattr->mutable_mtime() = now;
  *request->mutable_creds() = creds;
}

void FillSymlinkRequest(const fs::FidMsg &parent, const std::string &name,
                        const std::string &target, bool wantAttributes,
                        const fs::CredentialsMsg &creds, fs::SymlinkRequest *request) {
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_name(name);
  request->set_target(target);
  if (wantAttributes) request->set_flag4(true);
  SetNewObjectOwner(kSymlinkMode, creds, request->mutable_sattr());
  *request->mutable_creds() = creds;
}

bool HasInvalidFidBits(const fs::FidMsg &fid) {
  constexpr uint32_t kBit31 = 0x80000000u;
  // OR keeps bit 31 if one of the three numbers has it, so a single test covers them.
  return ((fid.cid() | fid.cinum() | fid.uniq()) & kBit31) != 0;
}

int FillDanglingCreateRequest(const DanglingFileArgs &args,
                              const fs::CredentialsMsg &creds,
                              fs::CreateDanglingWithTimeoutRequest *request) {
  // Checked before Clear() so that a refused call leaves the request as it was.
  if (args.fileType != fs::FTRegular && args.fileType != fs::FTFilelet) return EINVAL;
  request->Clear();
  request->set_cid(args.cid);
  request->set_filetype(args.fileType);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(kDanglingFileMode, creds, sattr);
  sattr->set_num14(args.chunkSize);
  // flag12 and num21 go together; with FCT_OFF neither is set.
  if (args.compressionType != fs::FCT_OFF) {
    sattr->set_flag12(true);
    sattr->set_num21(args.compressionType);
  }
  request->set_timeout(kDanglingTimeoutSeconds);
  request->set_flag5(false);
  *request->mutable_creds() = creds;
  if (args.subtype) request->set_subtype(*args.subtype);
  request->set_deleteflags(fs::DeleteTypeMe);
  if (args.owner) *request->mutable_parent() = *args.owner;
  if (args.chunkIndex) request->set_chunkidx(*args.chunkIndex);
  return 0;
}

}  // namespace tesk
