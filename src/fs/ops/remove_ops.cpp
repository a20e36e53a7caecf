// Removal of names and trees, and rename. Every removal and rename drops
// the names involved from the dirent cache whatever the outcome. "." and
// ".." are never removed (22, nothing sent): they name the directory itself
// or its parent, never an entry the caller meant, as rm and rmdir refuse.
#include <cerrno>

#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/ops/namespace_client.h"
#include "fs/readdir_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kUnlinkProc = 13;
constexpr uint16_t kRmdirProc = 14;
constexpr uint16_t kRenameProc = 15;
// Directory levels a recursive removal descends at most (volume links can
// lead back into a volume being removed).
constexpr int kMaxRemovalDepth = 1024;
constexpr int kTooDeep = kAlready;

unsigned long long U(uint32_t value) { return value; }

// Errors of a lookup that are logged at debug level only.
bool QuietLookupError(int error) {
  // Affects the log level only: the callers return these errors like the others.
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

}  // namespace

int NamespaceClient::Unlink(const PlainFid &parent, const std::string &name) {
  if (IsDotName(name)) return EINVAL;
  fs::UnlinkRequest request;
  fs::UnlinkResponse reply;
  ToFidMsg(parent, request.mutable_parent());
  request.set_name(name);
  const int err = client_->CallFileServer(
      "UnlinkProc", kUnlinkProc, request.parent(), true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::UnlinkResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "UnlinkProc File %s", name.c_str());
      });
  if (err == 0) {
    TESK_TRACE(Client, Debug, "Unlink: File %s, Success", name.c_str());
  } else {
    TESK_TRACE(Client, Error, "Unlink failed for file %s, error %s(%lld)", name.c_str(),
               ApiCommonErrorString(err), static_cast<long long>(err));
  }
  // Runs on failure too: after an error such as a lost reply the server may already have removed
  // the name, and a kept entry could go on answering lookups with a fid that is gone.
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
  const int err = client_->CallFileServer(
      "RmdirProc", kRmdirProc, request.parent(), true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::RmdirResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "RmdirProc pfid %llu.%llu.%llu Dir %s", U(parent.cid),
                          U(parent.cinum), U(parent.uniq), name.c_str());
      });
  if (err != 0) {
    TESK_TRACE(Client, Error, "Rmdir failed for dir %s, error %s(%lld)", name.c_str(),
               ApiCommonErrorString(err), static_cast<long long>(err));
  }
  caches_.direntCache().RemoveDirentCache(parent, name);
  TESK_TRACE(Client, Debug, "Rmdir: Dir %s, err %lld", name.c_str(), static_cast<long long>(err));
  return err;
}

// The call goes out under the destination parent's fid, whereas Unlink and Rmdir use their only
// parent. The parents' cached attributes are touched on success only.
int NamespaceClient::Rename(const PlainFid &srcParent, const PlainFid &dstParent,
                            const std::string &srcName, const std::string &dstName) {
  fs::RenameRequest request;
  fs::RenameResponse reply;
  ToFidMsg(srcParent, request.mutable_srcparent());
  ToFidMsg(dstParent, request.mutable_dstparent());
  request.set_srcname(srcName);
  request.set_dstname(dstName);
  request.set_flag5(true);
  const int err = client_->CallFileServer(
      "RenameProc", kRenameProc, request.dstparent(), true, false, &request,
      request.mutable_creds(), &reply, ReplyStatusOf<fs::RenameResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use,
                          "RenameProc srcFid %llu.%llu.%llu dstFid %llu.%llu.%llu src %s dst %s",
                          U(srcParent.cid), U(srcParent.cinum), U(srcParent.uniq), U(dstParent.cid),
                          U(dstParent.cinum), U(dstParent.uniq), srcName.c_str(), dstName.c_str());
      });
  TESK_TRACE(Client, Debug,
             "Rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu, err %llu",
             srcName.c_str(), dstName.c_str(), U(srcParent.cid), U(srcParent.cinum),
             U(srcParent.uniq), U(dstParent.cid), U(dstParent.cinum), U(dstParent.uniq),
             static_cast<unsigned long long>(err));
  // Both names are dropped before the error return: even when no reply came, the source name may
  // be gone and the destination name may now stand for another file.
  caches_.direntCache().RemoveDirentCache(srcParent, srcName);
  caches_.direntCache().RemoveDirentCache(dstParent, dstName);
  if (err != 0) return err;
  // A successful rename changes both directories, so attributes cached from before are out of
  // date. Those in the reply are handed to the inode cache when present; otherwise the inode is
  // invalidated. Each parent is decided on its own, and a rename within one directory passes
  // through both blocks with the same fid.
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

// With a null name the contents of `parent` are removed and `parent` itself stays. Each
// directory's listing is collected before its first entry is removed, and the first failure ends
// the work.
int NamespaceClient::Rmdirs(const PlainFid &parent, const char *name) {
  return RmdirsAt(parent, name, 0);
}

// Differs from Rmdirs in two ways: entries are removed page by page while the listing goes on, and
// a failed entry does not stop the removal of the others.
int NamespaceClient::Rmdirsbatched(const PlainFid &parent, const char *name) {
  return RmdirsBatchedAt(parent, name, 0);
}

int NamespaceClient::DirectoryOf(const PlainFid &parent, const char *name, PlainFid *dir,
                                 bool batched) {
  // A null name stands for `parent` itself and needs no lookup. It occurs at depth 0 only, as the
  // recursive calls pass an entry's name.
  if (name == nullptr) {
    *dir = parent;
    return 0;
  }
  const int err = Lookupfid(name, dir, nullptr, false, &parent, nullptr);
  if (err == 0) return 0;
  const char *text = ApiCommonErrorString(err);
  const long long code = err;
  if (batched && QuietLookupError(err)) {
    TESK_TRACE(Client, Debug,
               "Rmdirsbatched failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu",
               name, text, code, U(parent.cid), U(parent.cinum), U(parent.uniq));
  } else if (batched) {
    TESK_TRACE(Client, Error,
               "Rmdirsbatched failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu",
               name, text, code, U(parent.cid), U(parent.cinum), U(parent.uniq));
  } else if (QuietLookupError(err)) {
    TESK_TRACE(Client, Debug,
               "Rmdirs failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu", name,
               text, code, U(parent.cid), U(parent.cinum), U(parent.uniq));
  } else {
    TESK_TRACE(Client, Error,
               "Rmdirs failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu", name,
               text, code, U(parent.cid), U(parent.cinum), U(parent.uniq));
  }
  return err;
}

// Works depth first: it resolves the directory, collects its entries, removes each one, recursing
// into directories, and last removes the directory from `parent`. The order matters, as an rmdir
// needs an empty directory.
int NamespaceClient::RmdirsAt(const PlainFid &parent, const char *name, int depth) {
  // The starting directory is depth 0, so a directory 1024 levels below it is still emptied and
  // one at depth 1025 returns kTooDeep. Without this a cycle of links would recurse until the
  // stack ran out.
  if (depth > kMaxRemovalDepth) return kTooDeep;
  if (name != nullptr && IsDotName(name)) return EINVAL;
  const char *shown = name != nullptr ? name : "";
  TESK_TRACE(Client, Debug, "rmdirs : Dir %s, ParentFid %llu.%llu.%llu", shown, U(parent.cid),
             U(parent.cinum), U(parent.uniq));
  std::vector<DirEntry> entries;
  PlainFid dir;
  for (int attempt = 0;; ++attempt) {
    if (const int err = DirectoryOf(parent, name, &dir, false)) return err;
    entries.clear();
    ReaddirplusOptions options;
    const int err = Readdirplus(dir, name, &entries, options, nullptr);
    if (err == 0) break;
    // A stale dirent entry can resolve the name to a directory that no longer exists. The entry is
    // dropped and the name looked up again, once: a second ESTALE or ENOENT is returned. With a
    // null name there is no entry to drop, and the error is returned at once.
    if ((err == ESTALE || err == ENOENT) && name != nullptr && attempt == 0) {
      caches_.DeleteDirentCacheEntry(&parent, name);
      continue;
    }
    TESK_TRACE(Client, Error,
               "Rmdirs failed for dir %s,Readdirplus rpc error %s(%lld) fid %llu.%llu.%llu",
               shown, ApiCommonErrorString(err), static_cast<long long>(err), U(parent.cid),
               U(parent.cinum), U(parent.uniq));
    return err;
  }
  for (const DirEntry &entry : entries) {
    const std::string entryName(entry.attr.Name());
    int err = 0;
    if (entry.attr.type == fs::FTDirectory) {
      err = RmdirsAt(dir, entryName.c_str(), depth + 1);
    } else {
      TESK_TRACE(Client, Debug, "Unlink: File %s in fid %llu.%llu.%llu", entryName.c_str(),
                 U(dir.cid), U(dir.cinum), U(dir.uniq));
      err = Unlink(dir, entryName);
    }
    if (err != 0) {
      TESK_TRACE(Client, Error, "Rmdirs failed for dir/file %s, rpc error %lld fid %llu.%llu.%llu",
                 entryName.c_str(), static_cast<long long>(err), U(parent.cid), U(parent.cinum),
                 U(parent.uniq));
      // Removal stops here with the entry's error. Entries already removed stay removed, and the
      // levels above return the same error in turn without reaching their own Rmdir.
      return err;
    }
  }
  return name != nullptr ? Rmdir(parent, name) : 0;
}

// Lists one page, removes its entries, then asks for the next page from the last cookie seen.
// Request and reply are local to each level, so the recursion does not disturb the page being
// walked.
int NamespaceClient::RmdirsBatchedAt(const PlainFid &parent, const char *name, int depth) {
  if (depth > kMaxRemovalDepth) return kTooDeep;
  if (name != nullptr && IsDotName(name)) return EINVAL;
  const char *shown = name != nullptr ? name : "";
  TESK_TRACE(Client, Debug, "Rmdirsbatched : Dir %s, ParentFid %llu.%llu.%llu", shown,
             U(parent.cid), U(parent.cinum), U(parent.uniq));
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  int firstFailure = 0;
  for (int attempt = 0;; ++attempt) {
    PlainFid dir;
    if (const int err = DirectoryOf(parent, name, &dir, true)) return err;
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
        // Retried only when the first page of the first attempt fails, before anything in this
        // directory has been removed, so firstFailure is still 0 when the walk starts over. An
        // error on a later page is returned at once, without the final Rmdir.
        if (first && (err == ESTALE || err == ENOENT) && name != nullptr && attempt == 0) {
          caches_.DeleteDirentCacheEntry(&parent, name);
          retry = true;
          break;
        }
        if (QuietLookupError(err)) {
          TESK_TRACE(
              Client, Debug,
              "Rmdirsbatched readdir failed for dir %s rpc error %s(%lld) fid %llu.%llu.%llu",
              shown, ApiCommonErrorString(err), static_cast<long long>(err), U(dir.cid),
              U(dir.cinum), U(dir.uniq));
        } else {
          TESK_TRACE(
              Client, Error,
              "Rmdirsbatched readdir failed for dir %s rpc error %s(%lld) fid %llu.%llu.%llu",
              shown, ApiCommonErrorString(err), static_cast<long long>(err), U(dir.cid),
              U(dir.cinum), U(dir.uniq));
        }
        return err;
      }
      const uint64_t sent = cookie;
      for (const fs::ReaddirEnt &ent : reply.entries()) {
        // Advanced before the dot names are skipped, so a page holding just "." and ".." can still
        // count as progress.
        cookie = ent.cookie();
        if (ent.name() == "." || ent.name() == "..") continue;
        TESK_TRACE(Client, Debug, "Readdirplus: Entry name \"%s\" fid %llu.%llu.%llu cookie 0x%llx",
                   ent.name().c_str(), U(ent.node().cid()), U(ent.node().cinum()),
                   U(ent.node().uniq()), static_cast<unsigned long long>(ent.cookie()));
        int r = 0;
        if (ent.attr().type() == fs::FTDirectory) {
          r = RmdirsBatchedAt(dir, ent.name().c_str(), depth + 1);
        } else {
          TESK_TRACE(Client, Debug, "Unlink: File %s in fid %llu.%llu.%llu", ent.name().c_str(),
                     U(dir.cid), U(dir.cinum), U(dir.uniq));
          r = Unlink(dir, ent.name());
        }
        if (r != 0) {
          TESK_TRACE(Client, Debug,
                     "Rmdirs unlink failed for entry %s, rpc error %s(%lld) fid %llu.%llu.%llu",
                     ent.name().c_str(), ApiCommonErrorString(r), static_cast<long long>(r),
                     U(dir.cid), U(dir.cinum), U(dir.uniq));
          // The loop goes on with the next entry. When a, b and c are listed and b fails with 13,
          // c is still tried and firstFailure becomes 13; a later failure with 5 leaves it at 13.
          if (firstFailure == 0) firstFailure = r;
        }
      }
      if (reply.eod()) break;
      // A page without entries leaves the cookie as sent: with 40 sent and nothing back, `stalled`
      // rises by one, and a page ending at 55 sets it to 0. Without the limit, empty pages could
      // keep the loop running for ever.
      stalled = cookie != sent ? 0 : stalled + 1;
      if (stalled >= kMaxEmptyListingPages) return EIO;
    }
    // The break above leaves only the page loop; this flag carries the decision out to the attempt
    // loop.
    if (retry) continue;
    break;
  }
  // With a name the final Rmdir reports what was left; without one the
  // first failure does, so that leftovers never read as success.
  return name != nullptr ? Rmdir(parent, name) : firstFailure;
}

}  // namespace tesk
