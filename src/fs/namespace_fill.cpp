#include "fs/namespace_fill.h"

#include <cerrno>

namespace tesk {

namespace {

constexpr uint32_t kLinkAndStripeletMode = 0666;
constexpr uint32_t kDanglingTimeoutSeconds = 7200;

}  // namespace

fs::FileTimeMsg FileTimeFromNanos(int64_t realtimeNanos) {
  fs::FileTimeMsg time;
  time.set_seconds(uint32_t(realtimeNanos / 1000000000));
  time.set_tenthmillis(uint32_t(realtimeNanos % 1000000000 / 100000));
  return time;
}

void SetNewObjectOwner(uint32_t mode, const fs::CredentialsMsg &creds,
                       fs::SetattrMsg *sattr) {
  sattr->set_mode(mode);
  sattr->set_uid(creds.uid());
  if (creds.gids_size() > 0) sattr->set_gid(creds.gids(0));
}

void FillCreateRequest(const fs::FidMsg &parent, const std::string &name,
                       const CreateFileArgs &args, const fs::CredentialsMsg &creds,
                       const fs::FileTimeMsg &now, fs::CreateRequest *request) {
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_name(name);
  request->set_flag3(true);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(args.mode, creds, sattr);
  *sattr->mutable_atime() = now;
  *sattr->mutable_mtime() = now;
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
  if (args.compression) sattr->set_flag12(*args.compression);
  if (args.chunkSize) sattr->set_num14(*args.chunkSize);
  *request->mutable_creds() = creds;
  if (args.wantNum6) request->set_flag7(true);
}

void SetVolumeLinkAttributes(bool writable, bool flag4, const fs::CredentialsMsg &creds,
                             fs::SetattrMsg *sattr) {
  SetNewObjectOwner(kLinkAndStripeletMode, creds, sattr);
  fs::VolLinkAttrMsg *link = sattr->mutable_vollinkattr();
  link->set_type(writable ? fs::VolLinkAttrTypeWritable : fs::VolLinkAttrTypeMirror);
  link->set_flag4(flag4);
}

int FillDanglingCreateRequest(const DanglingFileArgs &args,
                              const fs::CredentialsMsg &creds,
                              fs::CreateDanglingWithTimeoutRequest *request) {
  if (args.fileType != fs::FTRegular && args.fileType != fs::FTFilelet) return EINVAL;
  request->Clear();
  request->set_cid(args.cid);
  request->set_filetype(args.fileType);
  fs::SetattrMsg *sattr = request->mutable_sattr();
  SetNewObjectOwner(kLinkAndStripeletMode, creds, sattr);
  sattr->set_num14(args.chunkSize);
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
