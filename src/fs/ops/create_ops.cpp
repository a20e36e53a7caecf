// File creation and open: both end with a referenced inode of the file.
#include <cerrno>
#include <cstdio>

#include "fs/client/fenn_client.h"
#include "fs/namespace_fill.h"
#include "fs/namespace_replies.h"
#include "fs/ops/namespace_client.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kCreateProc = 11;
constexpr uint16_t kCreateConfirmProc = 41;
constexpr uint16_t kDeleteDanglingProc = 42;
constexpr uint16_t kCreateDanglingProc = 44;
constexpr uint16_t kCreateDevProc = 130;
constexpr int kTooManyOpens = 23;

// Counts the sends of one file-server call into `attempt`.
RequestLine CountSends(CreateAttempt *attempt, int *sends) {
  return [attempt, sends](RequestLineUse use) {
    if (use == RequestLineUse::Send && ++*sends > 1) attempt->resent = true;
  };
}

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
  const fs::FileTimeMsg now = FileTimeFromNanos(LeasedRealtimeNanos());
  CreateFileArgs args;
  args.mode = mode;
  args.chunkSize = chunkSize;
  args.wantNum6 = chunkSizeOut != nullptr;
  fs::CreateRequest request;
  fs::CreateResponse reply;
  FillCreateRequest(parentMsg, name, args, creds, now, &request);
  CreateAttempt attempt{now};
  int sends = 0;
  const int sent = client_->CallFileServer("CreateProc", kCreateProc, parentMsg, true, false,
                                           &request, request.mutable_creds(), &reply,
                                           ReplyStatusOf<fs::CreateResponse>,
                                           CountSends(&attempt, &sends));
  const uint32_t uid = request.creds().uid();
  if (sent != 0 && sent != EEXIST) {
    TESK_TRACE(Client, Error, "Create failed for file %s, error %d", name.c_str(), sent);
    *err = sent;
    return nullptr;
  }
  attempt.uid = uid;
  const int result = ReadCreateReply(reply, attempt);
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
  if (reply.has_child() && HasInvalidFidBits(reply.child())) {
    TESK_TRACE(Client, Error, "INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
               static_cast<unsigned long long>(reply.child().cid()),
               static_cast<unsigned long long>(reply.child().cinum()),
               static_cast<unsigned long long>(reply.child().uniq()), name.c_str(),
               path != nullptr ? path : "");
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

int NamespaceClient::CreateDevice(const PlainFid &parent, const std::string &name, uint32_t mode,
                                  fs::FileSubType subtype, int32_t major, int32_t minor,
                                  const char *path, FileAttr *outAttr) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  fs::FidMsg parentMsg;
  ToFidMsg(parent, &parentMsg);
  const fs::FileTimeMsg now = FileTimeFromNanos(LeasedRealtimeNanos());
  fs::CreateDevRequest request;
  fs::CreateDevResponse reply;
  FillCreateDevRequest(parentMsg, name, subtype, major, minor, mode, creds, now, &request);
  CreateAttempt attempt{now};
  int sends = 0;
  const int sent = client_->CallFileServer("CreateDevProc", kCreateDevProc, parentMsg, true,
                                           false, &request, request.mutable_creds(), &reply,
                                           ReplyStatusOf<fs::CreateDevResponse>,
                                           CountSends(&attempt, &sends));
  if (sent != 0 && sent != EEXIST) return sent;
  attempt.uid = request.creds().uid();
  const int result = ReadCreateDevReply(reply, attempt);
  if (reply.has_child() && HasInvalidFidBits(reply.child())) {
    TESK_TRACE(Client, Error,
               "CreateDevice INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
               static_cast<unsigned long long>(reply.child().cid()),
               static_cast<unsigned long long>(reply.child().cinum()),
               static_cast<unsigned long long>(reply.child().uniq()), name.c_str(),
               path != nullptr ? path : "");
  }
  if (result != 0) {
    TESK_TRACE(Client, Error, "CreateDevice failed for file %s, error %d", name.c_str(), result);
    return result;
  }
  const PlainFid child = ToPlainFid(reply.child());
  if (outAttr != nullptr) {
    AttrMsgToFileAttr(reply.postchildattr(), outAttr);
    outAttr->fid = child;
  }
  if (reply.has_postparentattr()) {
    inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true, nullptr,
                            false);
  }
  inodes_->CreateOrUpdate(child, nullptr, &reply.postchildattr(), false, true, true, nullptr,
                          false);
  if (path != nullptr) caches_.InsertFidCache(path, child, request.creds().uid());
  return 0;
}

int NamespaceClient::CreateDanglingWithTimeout(uint32_t cid, const PlainFid *parent,
                                               fs::FileSubType subtype, uint64_t chunkSize,
                                               const fs::CredentialsMsg &creds,
                                               PlainFid *newFid) {
  if (creds.gids_size() == 0) return EINVAL;
  DanglingFileArgs args;
  args.cid = cid;
  args.chunkSize = chunkSize;
  args.compressionType = fs::FCT_LZ4;
  args.subtype = subtype;
  fs::CreateDanglingWithTimeoutRequest request;
  fs::CreateDanglingWithTimeoutResponse reply;
  if (const int err = FillDanglingCreateRequest(args, creds, &request)) return err;
  if (parent != nullptr) ToFidMsg(*parent, request.mutable_parent());
  fs::FidMsg at;
  at.set_cid(cid);
  at.set_cinum(0);
  at.set_uniq(0);
  // The caller's credentials travel as they are: the call loop's own fill
  // goes to a scratch copy.
  fs::CredentialsMsg scratch;
  const int err = client_->CallFileServer("CreateDanglingWithTimeoutProc", kCreateDanglingProc,
                                          at, true, false, &request, &scratch, &reply,
                                          ReplyStatusOf<fs::CreateDanglingWithTimeoutResponse>);
  if (err != 0) {
    TESK_TRACE(Client, Error, "CreateDanglingWithTimeoutProc failed with error %d for cid %u",
               err, cid);
    return err;
  }
  *newFid = ToPlainFid(reply.child());
  return 0;
}

int NamespaceClient::CreateDanglingFile(uint32_t cid, uint64_t chunkSize, PlainFid *newFid) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  DanglingFileArgs args;
  args.cid = cid;
  args.chunkSize = chunkSize;
  args.subtype = fs::FSTRegNoParent;
  fs::CreateDanglingWithTimeoutRequest request;
  fs::CreateDanglingWithTimeoutResponse reply;
  if (const int err = FillDanglingCreateRequest(args, creds, &request)) return err;
  request.mutable_sattr()->set_flag12(false);
  fs::FidMsg at;
  at.set_cid(cid);
  at.set_cinum(0);
  at.set_uniq(0);
  const int err = client_->CallFileServer("CreateDanglingWithTimeoutProc", kCreateDanglingProc,
                                          at, true, false, &request, request.mutable_creds(),
                                          &reply,
                                          ReplyStatusOf<fs::CreateDanglingWithTimeoutResponse>);
  if (err == 0) *newFid = ToPlainFid(reply.child());
  return err;
}

int NamespaceClient::CreateConfirm(const PlainFid &fid) {
  fs::CreateConfirmRequest request;
  fs::CreateConfirmResponse reply;
  ToFidMsg(fid, request.mutable_childfid());
  request.set_filetype(fs::FTRegular);
  const int err = client_->CallFileServer("CreateConfirmProc", kCreateConfirmProc,
                                          request.childfid(), true, false, &request,
                                          request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::CreateConfirmResponse>);
  if (err != 0) TESK_TRACE(Client, Error, "CreateConfirmProc, failed with error %d", err);
  return err;
}

int NamespaceClient::DeleteDangling(const PlainFid &fid, uint64_t minSnapId) {
  fs::DeleteDanglingRequest request;
  fs::DeleteDanglingResponse reply;
  ToFidMsg(fid, request.mutable_childfid());
  request.set_filetype(fs::FTRegular);
  request.set_flag3(false);
  request.set_minsnapid(minSnapId);
  const int err = client_->CallFileServer("DeleteDanglingProc", kDeleteDanglingProc,
                                          request.childfid(), true, false, &request,
                                          request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::DeleteDanglingResponse>);
  if (err != 0) TESK_TRACE(Client, Error, "DeleteDangling failed for file, error %d", err);
  return err;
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
