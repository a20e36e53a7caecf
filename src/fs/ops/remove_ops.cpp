// Removal of names and trees, and rename. Every removal and rename drops
// the names involved from the dirent cache whatever the outcome. "." and
// ".." are never removed (22, nothing sent): they name the directory itself
// or its parent, never an entry the caller meant, as rm and rmdir refuse.
#include <cerrno>

#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "fs/readdir_rules.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kUnlinkProc = 13;
constexpr uint16_t kRmdirProc = 14;
constexpr uint16_t kRenameProc = 15;
// Directory levels a recursive removal descends at most (volume links can
// lead back into a volume being removed).
constexpr int kMaxRemovalDepth = 1024;
constexpr int kTooDeep = 114;

}  // namespace

int NamespaceClient::Unlink(const PlainFid &parent, const std::string &name) {
  if (IsDotName(name)) return EINVAL;
  fs::UnlinkRequest request;
  fs::UnlinkResponse reply;
  ToFidMsg(parent, request.mutable_parent());
  request.set_name(name);
  const int err = client_->CallFileServer("UnlinkProc", kUnlinkProc, request.parent(), true,
                                          false, &request, request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::UnlinkResponse>);
  if (err != 0) {
    TESK_TRACE(Client, Error, "Unlink failed for file %s, error %d", name.c_str(), err);
  }
  caches_.direntCache().RemoveDirentCache(parent, name);
  return err;
}

int NamespaceClient::Rmdir(const PlainFid &parent, const std::string &name) {
  if (IsDotName(name)) return EINVAL;
  TESK_TRACE(Client, Debug, "removing dir %s", name.c_str());
  fs::RmdirRequest request;
  fs::RmdirResponse reply;
  ToFidMsg(parent, request.mutable_parent());
  request.set_name(name);
  const int err = client_->CallFileServer("RmdirProc", kRmdirProc, request.parent(), true, false,
                                          &request, request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::RmdirResponse>);
  if (err != 0) {
    TESK_TRACE(Client, Error, "Rmdir failed for dir %s, error %d", name.c_str(), err);
  }
  caches_.direntCache().RemoveDirentCache(parent, name);
  return err;
}

int NamespaceClient::Rename(const PlainFid &srcParent, const PlainFid &dstParent,
                            const std::string &srcName, const std::string &dstName) {
  fs::RenameRequest request;
  fs::RenameResponse reply;
  ToFidMsg(srcParent, request.mutable_srcparent());
  ToFidMsg(dstParent, request.mutable_dstparent());
  request.set_srcname(srcName);
  request.set_dstname(dstName);
  request.set_flag5(true);
  const int err = client_->CallFileServer("RenameProc", kRenameProc, request.dstparent(), true,
                                          false, &request, request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::RenameResponse>);
  TESK_TRACE(Client, Debug, "Rename: src %s, dst %s, err %d", srcName.c_str(), dstName.c_str(),
             err);
  caches_.direntCache().RemoveDirentCache(srcParent, srcName);
  caches_.direntCache().RemoveDirentCache(dstParent, dstName);
  if (err != 0) return err;
  if (reply.has_postsrcparentattr()) {
    inodes_->CreateOrUpdate(srcParent, nullptr, &reply.postsrcparentattr(), false, true, true,
                            nullptr, false);
  } else {
    inodes_->Invalidate(srcParent, true);
  }
  if (reply.has_postdstparentattr()) {
    inodes_->CreateOrUpdate(dstParent, nullptr, &reply.postdstparentattr(), false, true, true,
                            nullptr, false);
  } else {
    inodes_->Invalidate(dstParent, true);
  }
  return 0;
}

int NamespaceClient::Rmdirs(const PlainFid &parent, const char *name) {
  return RmdirsAt(parent, name, 0);
}

int NamespaceClient::Rmdirsbatched(const PlainFid &parent, const char *name) {
  return RmdirsBatchedAt(parent, name, 0);
}

int NamespaceClient::DirectoryOf(const PlainFid &parent, const char *name, PlainFid *dir) {
  if (name == nullptr) {
    *dir = parent;
    return 0;
  }
  const int err = Lookupfid(name, dir, nullptr, false, &parent, nullptr);
  if (err != 0) {
    TESK_TRACE(Client, Error, "Rmdirs failed for dir %s, Lookup rpc error %d", name, err);
  }
  return err;
}

int NamespaceClient::RmdirsAt(const PlainFid &parent, const char *name, int depth) {
  if (depth > kMaxRemovalDepth) return kTooDeep;
  if (name != nullptr && IsDotName(name)) return EINVAL;
  std::vector<DirEntry> entries;
  PlainFid dir;
  for (int attempt = 0;; ++attempt) {
    if (const int err = DirectoryOf(parent, name, &dir)) return err;
    entries.clear();
    ReaddirplusOptions options;
    const int err = Readdirplus(dir, name, &entries, options, nullptr);
    if (err == 0) break;
    if ((err == ESTALE || err == ENOENT) && name != nullptr && attempt == 0) {
      caches_.DeleteDirentCacheEntry(&parent, name);
      continue;
    }
    return err;
  }
  for (const DirEntry &entry : entries) {
    const std::string entryName(entry.attr.Name());
    const int err = entry.attr.type == fs::FTDirectory
                        ? RmdirsAt(dir, entryName.c_str(), depth + 1)
                        : Unlink(dir, entryName);
    if (err != 0) {
      TESK_TRACE(Client, Error, "Rmdirs failed for dir/file %s, rpc error %d", entryName.c_str(),
                 err);
      return err;
    }
  }
  return name != nullptr ? Rmdir(parent, name) : 0;
}

int NamespaceClient::RmdirsBatchedAt(const PlainFid &parent, const char *name, int depth) {
  if (depth > kMaxRemovalDepth) return kTooDeep;
  if (name != nullptr && IsDotName(name)) return EINVAL;
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  int firstFailure = 0;
  for (int attempt = 0;; ++attempt) {
    PlainFid dir;
    if (const int err = DirectoryOf(parent, name, &dir)) return err;
    fs::FidMsg dirMsg;
    ToFidMsg(dir, &dirMsg);
    fs::ReaddirRequest request;
    fs::ReaddirResponse reply;
    FillReaddirRequest(ListingKind::kRecursiveRemoval, dirMsg, 0, ListingOptions{}, creds,
                       &request);
    uint64_t cookie = 0;
    int stalled = 0;
    bool retry = false;
    for (bool first = true;; first = false) {
      request.set_cookie(cookie);
      const int err = ListPage(dir, name, &request, &reply);
      if (err != 0) {
        if (first && (err == ESTALE || err == ENOENT) && name != nullptr && attempt == 0) {
          caches_.DeleteDirentCacheEntry(&parent, name);
          retry = true;
          break;
        }
        TESK_TRACE(Client, Error, "Rmdirsbatched readdir failed for dir %s rpc error %d",
                   name != nullptr ? name : "", err);
        return err;
      }
      const uint64_t sent = cookie;
      for (const fs::ReaddirEnt &ent : reply.entries()) {
        cookie = ent.cookie();
        if (ent.name() == "." || ent.name() == "..") continue;
        const int r = ent.attr().type() == fs::FTDirectory
                          ? RmdirsBatchedAt(dir, ent.name().c_str(), depth + 1)
                          : Unlink(dir, ent.name());
        if (r != 0) {
          TESK_TRACE(Client, Debug, "Rmdirs unlink failed for entry %s, rpc error %d",
                     ent.name().c_str(), r);
          if (firstFailure == 0) firstFailure = r;
        }
      }
      if (reply.eod()) break;
      stalled = cookie != sent ? 0 : stalled + 1;
      if (stalled >= kMaxEmptyListingPages) return EIO;
    }
    if (retry) continue;
    break;
  }
  // With a name the final Rmdir reports what was left; without one the
  // first failure does, so that leftovers never read as success.
  return name != nullptr ? Rmdir(parent, name) : firstFailure;
}

}  // namespace tesk
