// File creation and open: both end with a referenced inode of the file.
#include <cerrno>
#include <cstdio>

#include "fs/client/fenn_client.h"
#include "fs/namespace_fill.h"
#include "fs/namespace_replies.h"
#include "fs/ops/namespace_client.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kCreateProc = 11;
constexpr int kTooManyOpens = 23;

// The name kept with an inode's attributes: at most kMaxFileNameBytes.
void KeepName(std::string_view name, FileAttr *attr) {
  if (!attr->SetName(name)) attr->SetName(name.substr(0, kMaxFileNameBytes));
}

}  // namespace

Inode *NamespaceClient::Create(const PlainFid &parent, const std::string &name, uint32_t mode,
                               std::optional<uint64_t> chunkSize, const char *path, int *err,
                               FileAttr *outAttr, uint64_t *chunkSizeOut) {
  TESK_TRACE(Client, Debug, ">Create: File %s, ppath %s, pfid %u.%u.%u", name.c_str(),
             path != nullptr ? path : "", parent.cid, parent.cinum, parent.uniq);
  fs::CredentialsMsg creds;
  if ((*err = Credentials(&creds, nullptr)) != 0) return nullptr;
  fs::FidMsg parentMsg;
  ToFidMsg(parent, &parentMsg);
  const fs::FileTimeMsg now = FileTimeFromNanos(CurrentClock().RealtimeNanos());
  CreateFileArgs args;
  args.mode = mode;
  args.chunkSize = chunkSize;
  args.wantNum6 = chunkSizeOut != nullptr;
  fs::CreateRequest request;
  fs::CreateResponse reply;
  FillCreateRequest(parentMsg, name, args, creds, now, &request);
  const int sent = client_->CallFileServer("CreateProc", kCreateProc, parentMsg, true, false,
                                           &request, request.mutable_creds(), &reply,
                                           ReplyStatusOf<fs::CreateResponse>);
  const uint32_t uid = request.creds().uid();
  if (sent != 0 && sent != EEXIST) {
    TESK_TRACE(Client, Error, "Create failed for file %s, error %d", name.c_str(), sent);
    *err = sent;
    return nullptr;
  }
  const int result = ReadCreateReply(reply, now);
  Inode *inode = nullptr;
  if (reply.has_postchildattr() && reply.has_child() && result != EISDIR) {
    const PlainFid child = ToPlainFid(reply.child());
    inode = inodes_->CreateOrUpdate(child, nullptr, &reply.postchildattr(), true, true, true,
                                    nullptr, false);
    if (inode == nullptr) {
      *err = kTooManyOpens;
      return nullptr;
    }
    FileAttr attr = inode->CachedAttr();
    attr.fid = child;
    KeepName(name, &attr);
    inode->SetCachedAttr(attr, false);
    if (outAttr != nullptr) *outAttr = attr;
    if (result == 0 && reply.has_postparentattr()) {
      inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true,
                              nullptr, false);
    }
  }
  if (reply.has_child() && !HasInvalidFidBits(reply.child()) && result != EISDIR) {
    caches_.UpdateDirentCacheIfEnabled(parent, name, ToPlainFid(reply.child()),
                                       DirentKind::kPlain, uid);
    if (path != nullptr) caches_.InsertFidCache(path, ToPlainFid(reply.child()), uid);
  }
  if (chunkSizeOut != nullptr && reply.has_num6()) *chunkSizeOut = ServerUnitsToBytes(reply.num6());
  if (result != 0 && result != EEXIST && inode != nullptr) {
    inodes_->Release(inode);
    inode = nullptr;
  }
  *err = result;
  return inode;
}

Inode *NamespaceClient::Open(std::string_view path, int *err, bool checkType, std::string *trail,
                             const PlainFid *start) {
  TESK_TRACE(Client, Debug, ">Open: file %.*s", static_cast<int>(path.size()), path.data());
  FileAttr attr;
  PlainFid fid;
  for (int attempt = 0;; ++attempt) {
    const int walked = Lookupfid(path, &fid, &attr, true, start, trail);
    if (walked != 0) {
      *err = walked;
      return nullptr;
    }
    if (attr.filled) break;
    const int got = Getattr(fid, &attr);
    if (got == 0) break;
    caches_.DeleteFidCacheEntry(path, nullptr);
    if ((got != ENOENT && got != ESTALE) || attempt == 1) {
      *err = got;
      return nullptr;
    }
  }
  if (checkType && attr.type != fs::FTRegular && attr.type != fs::FTSymlink) {
    *err = EINVAL;
    return nullptr;
  }
  attr.fid = fid;
  KeepName(path, &attr);
  Inode *inode = inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  return inode;
}

Inode *NamespaceClient::OpenWithFid(const PlainFid &fid, int *err, bool checkType) {
  FileAttr attr;
  if ((*err = Getattr(fid, &attr)) != 0) return nullptr;
  if (checkType && attr.type != fs::FTRegular && attr.type != fs::FTSymlink) {
    *err = EINVAL;
    return nullptr;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
  attr.fid = fid;
  KeepName(name, &attr);
  Inode *inode = inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  return inode;
}

}  // namespace tesk
