// Directory creation, and creation of a whole path of directories.
#include <cerrno>
#include <cstdio>

#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/namespace_fill.h"
#include "fs/namespace_replies.h"
#include "fs/ops/namespace_client.h"
#include "fs/path_walk_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kMkdirProc = 12;
constexpr uint16_t kMkdirSUProc = 124;
constexpr uint16_t kBucketDirProc = 406;
// Write (0200) and search (0100) for the owner, the two permissions needed to create an entry
// inside a directory.
constexpr uint32_t kOwnerWriteSearch = 0300;
// Inode and uniq of a container's root directory, used to build a fid from a cid alone: cid 2049
// gives 2049.16.2.
constexpr uint32_t kRootInode = 16;
constexpr uint32_t kRootUniq = 2;

// Widens fid parts to the type that %llu expects.
unsigned long long U(uint32_t value) { return value; }

}  // namespace

// Creates one directory and reports its fid in outFid, which must not be null. If the name exists
// the outcome depends on what holds it: a directory gives EEXIST with its fid, a symbolic link
// gives the result of following it, and a volume link gives the root of its volume. Callers that
// only need the directory to be there thus accept both 0 and EEXIST.
int NamespaceClient::Mkdir(const PlainFid &parent, const std::string &name,
                           const MkdirOptions &options, PlainFid *outFid, std::string *trail,
                           uint64_t *chunkSizeOut, FileAttr *outAttr) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  fs::FidMsg parentMsg;
  ToFidMsg(parent, &parentMsg);
  MkdirArgs args;
  args.mode = options.mode;
  args.compression = options.compress;
  args.chunkSize = options.chunkSize;
  // The server's chunk size is requested just for a caller that passed chunkSizeOut.
  args.wantNum6 = chunkSizeOut != nullptr;
  fs::MkdirRequest request;
  fs::MkdirResponse reply;
  FillMkdirRequest(parentMsg, name, args, creds, &request);
  // Chosen on every try: a reply policy that stops the privileged
  // procedures makes the next try a plain mkdir.
  const auto procedureOfTry = [&]() -> FennClient::TryProcedure {
    // A bucket directory takes its own procedure whatever the switch says, so this test comes
    // first.
    if (options.bucketDir) return {kBucketDirProc, "S3CreateBucketDirProc"};
    if (client_->switches().useSuProcs) return {kMkdirSUProc, "MkdirSUProc"};
    return {kMkdirProc, "MkdirProc"};
  };
  // These two serve the request line alone, where an unset option shows as 0. The request itself
  // got the optionals through args, so unset and 0 stay distinct there.
  const int compress = options.compress.value_or(false) ? 1 : 0;
  const unsigned long chunk = static_cast<unsigned long>(options.chunkSize.value_or(0));
  int result = client_->CallFileServerAs(
      nullptr, procedureOfTry, parentMsg, true, false, &request, request.mutable_creds(), &reply,
      ReplyStatusOf<fs::MkdirResponse>, [&](RequestLineUse use) {
        if (options.bucketDir) {
          TESK_REQUEST_LINE(use, "S3CreateBucketDirProc compress %d chunksize %lu DirName %s ",
                            compress, chunk, name.c_str());
        } else {
          TESK_REQUEST_LINE(use, "Mkdir(SU)Proc compress %d chunksize %lu DirName %s ", compress,
                            chunk, name.c_str());
        }
      });
  // The name cache entry below is made for the user whose credentials the request carried.
  const uint32_t uid = request.creds().uid();
  if (result == 0) {
    if (reply.has_postparentattr()) {
      inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true,
                              nullptr, false);
    }
    // On success callers go on to use outFid, for example as the parent of the next directory, so
    // a reply without the child is turned into an error.
    if (reply.has_child()) {
      *outFid = ToPlainFid(reply.child());
      caches_.UpdateDirentCacheIfEnabled(parent, name, *outFid, DirentKind::kPlain, uid);
    } else {
      TESK_TRACE(Client, Error,
                 "Mkdir failed for %s in fid %llu.%llu.%llu, child not found in response",
                 name.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
      result = EINVAL;
    }
  } else if (result == EEXIST && reply.has_child() && reply.has_postchildattr()) {
    switch (ReadMkdirReply(reply).result) {
      case MkdirResult::kExistingDirectory:
        *outFid = ToPlainFid(reply.child());
        break;
      case MkdirResult::kExistingSymlink:
        TESK_TRACE(Client, Debug, "Mkdir: symlink encountered for %s", name.c_str());
        // The lookup follows the link, and its result replaces EEXIST: 0 with the target's fid, or
        // an error. trail goes along for a link that leaves this cluster.
        result = Lookupfid(name, outFid, nullptr, true, &parent, trail);
        break;
      case MkdirResult::kExistingVolumeLink: {
        TESK_TRACE(Client, Debug, "Mkdir: vol link encountered for %s", name.c_str());
        uint32_t cid = 0;
        bool fromTable = false;
        // A volume link holds a volume name, not a fid. The volume table turns the name into a
        // cid, and without a table the volume counts as not found.
        result = volumes_ == nullptr
                     ? ENOENT
                     : volumes_->GetCidForVolume(reply.postchildattr().text17(),
                                                 reply.postchildattr().vollinkattr().type(), &cid,
                                                 &fromTable);
        if (result == 0) *outFid = PlainFid{cid, kRootInode, kRootUniq};
        break;
      }
      default:
        break;  // another kind of object has the name: 17, outFid untouched
    }
  } else if (result == EEXIST) {
    TESK_TRACE(Client, Error,
               "Mkdir failed for %s in fid %llu.%llu.%llu, child/attrs not found in response",
               name.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
    result = EINVAL;
  }
  // The reply counts in server units, while the caller is given bytes.
  if (chunkSizeOut != nullptr && reply.has_num6()) *chunkSizeOut = ServerUnitsToBytes(reply.num6());
  TESK_TRACE(Client, Debug, "Mkdir: Dir %s, resp status %lld", name.c_str(),
             static_cast<long long>(result));
  if (result == 0 || result == EEXIST) {
    if (outAttr != nullptr && reply.has_postchildattr()) {
      AttrMsgToFileAttr(reply.postchildattr(), outAttr);
      outAttr->fid = ToPlainFid(reply.child());
    }
    TESK_TRACE(Client, Debug, "Mkdir: Dir %s, resp fid %llu.%llu.%llu", name.c_str(),
               U(outFid->cid), U(outFid->cinum), U(outFid->uniq));
  }
  return result;
}

// Makes sure that childName exists under parentName, or just parentName when childName is null,
// and returns its fid. A cached fid of the parent is tried first; if there is none or it is stale,
// the path is walked, and with createParents its missing directories are made. The result is 0
// also when the last directory was already there. outFid must not be null.
int NamespaceClient::TraverseAndCreateDirs(const std::string &parentName, const char *childName,
                                           std::string *trail, const MkdirOptions &options,
                                           PlainFid *outFid, bool createParents,
                                           uint64_t *chunkSizeOut, const PlainFid *walkStart) {
  const char *child = childName != nullptr ? childName : "";
  TESK_TRACE(Client, Debug, ">TraverseAndCreateDirs: parentName %s, child %s",
             parentName.c_str(), child);
  // The extra one is the slash between the two: "/a/b" with child "c" counts 4 + 1 + 1 = 6, the
  // length of "/a/b/c".
  const size_t n =
      parentName.size() + (childName != nullptr ? std::string_view(childName).size() + 1 : 0);
  if (n > kMaxPathBytes) {
    TESK_TRACE(Client, Error,
               "mkdirs failed, path length %lld greater than %lld or less than minimum",
               static_cast<long long>(n + 1), static_cast<long long>(kMaxPathBytes + 1));
    return EINVAL;
  }
  // Every return from here on passes through this, so that the exit trace always matches the entry
  // trace.
  const auto done = [&](int err) {
    TESK_TRACE(Client, Debug, "<TraverseAndCreateDirs: parentName %s, childName %s, err %lld",
               parentName.c_str(), child, static_cast<long long>(err));
    return err;
  };
  uint32_t uid = 0;
  // Path cache entries are looked up and stored per user, so the uid is needed before the first
  // lookup.
  if (const int err = RequestUid(&uid)) return done(err);
  // EEXIST counts as created: another client may make the same directory between the walk and the
  // mkdir, and a repeated call should succeed.
  const auto created = [](int err) { return err == 0 || err == EEXIST; };
  // Keeps the root from doubling its slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
  const auto below = [](const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
  };
  // The path cache holds paths from the cluster root: one walked from
  // another start names something else there.
  const bool clusterPath = walkStart == nullptr || *walkStart == RootFid();
  const auto remember = [&](const std::string &path, const PlainFid &fid) {
    if (!clusterPath) return;
    TESK_TRACE(Client, Debug,
               ">TraverseAndCreateDirs: adding entry %s-->%llu.%llu.%llu to fid cache",
               path.c_str(), U(fid.cid), U(fid.cinum), U(fid.uniq));
    caches_.InsertFidCache(path, fid, uid);
  };
  PlainFid parent;
  if (clusterPath && caches_.LookupFidCache(parentName, &parent, uid)) {
    TESK_TRACE(Client, Debug, "TraverseAndCreateDirs: Path %s fid:%llu.%llu.%llu found in fidcache",
               parentName.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
    if (childName == nullptr) {
      *outFid = parent;
      return done(0);
    }
    const int err = Mkdir(parent, childName, options, outFid, trail, chunkSizeOut, nullptr);
    if (created(err)) {
      remember(below(parentName, childName), *outFid);
      return done(0);
    }
    // ESTALE means that the cached fid no longer names the parent, which a fresh walk can mend.
    // Other errors would come back the same way, so they end the call.
    if (err != ESTALE) {
      TESK_TRACE(Client, Error,
                 "TraverseAndCreateDirs failed, could not create %s, error %s(%lld), parentFid "
                 "%llu.%llu.%llu",
                 childName, ApiCommonErrorString(err), static_cast<long long>(err), U(parent.cid),
                 U(parent.cinum), U(parent.uniq));
      return done(err);
    }
    TESK_TRACE(Client, Debug, ">TraverseAndCreateDirs:%s stale fid, doing lookup again",
               parentName.c_str());
    // Dropped before the walk, so that the stale fid is not handed out again for this path.
    caches_.DeleteFidCacheEntry(parentName, nullptr);
  }
  TESK_TRACE(Client, Debug, ">TraverseAndCreateDirs:%s path not found in fidcache",
             parentName.c_str());
  WalkTrace walked;
  std::string running = parentName;
  int err = Lookupfid(parentName, &parent, nullptr, true, walkStart, trail, nullptr, false,
                      &walked);
  // Directories are made just when the walk itself broke off at a missing name; walked then holds
  // the names left over and the fid of the last directory found.
  if (err == ENOENT && walked.walkStatus == fs::WalkAbortedOnError && createParents) {
    // Every missing directory is created under the one the previous reply
    // named: the deepest directory found, then each new one in turn.
    const std::vector<std::string> all = SplitPathComponents(parentName);
    // The missing names are taken to be the tail of parentName. With more names than the path has
    // components that cannot hold, and the call ends before anything is created.
    if (walked.missing.size() > all.size()) return done(ENOENT);
    TESK_TRACE(Client, Debug,
               "TraverseAndCreateDirs: Intermediate dirs don't exist for parentName %s, namesLeft "
               "%lld",
               parentName.c_str(), static_cast<long long>(walked.missing.size()));
    running = "/";
    // Rebuilds the part of the path that was found. For "/a/b/c/d" with c and d missing, 4
    // components less 2 leave a and b, so running becomes "/a/b", the directory whose fid is
    // lastFound.
    for (size_t i = 0; i + walked.missing.size() < all.size(); ++i)
      running = below(running, all[i]);
    parent = walked.lastFound;
    MkdirOptions inner = options;
    // Without these bits the next directory could not be created inside this one: a requested 0555
    // becomes 0755. With a null childName this also applies to the last directory of parentName,
    // as it is made in this loop.
    inner.mode |= kOwnerWriteSearch;
    // Only the final child may be a bucket directory; those on the way to it are plain ones.
    inner.bucketDir = false;
    for (const std::string &component : walked.missing) {
      TESK_TRACE(Client, Debug, "TraverseAndCreateDirs: creating %s in Fid %llu.%llu.%llu",
                 component.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
      // outFid, trail and chunkSizeOut are shared by all the steps, so each mkdir can overwrite
      // what the one before it left. After a failure outFid may name a directory higher up the
      // path.
      err = Mkdir(parent, component, inner, outFid, trail, chunkSizeOut, nullptr);
      if (!created(err)) {
        // A refusal for lack of permission is traced at debug level only; the caller still gets
        // the error.
        if (err == EACCES) {
          TESK_TRACE(Client, Debug,
                     "TraverseAndCreateDirs failed, could not create %s in Fid %llu.%llu.%llu",
                     component.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
        } else {
          TESK_TRACE(Client, Error,
                     "TraverseAndCreateDirs failed, could not create %s in Fid %llu.%llu.%llu",
                     component.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
        }
        return done(err);
      }
      // parent and running move down together. If one lagged behind, the path cache would pair a
      // path with the fid of another directory.
      parent = *outFid;
      running = below(running, component);
      remember(running, parent);
    }
  } else if (err != 0) {
    return done(err);
  } else if (clusterPath) {
    caches_.InsertFidCache(parentName, parent, uid);
  }
  if (childName == nullptr) {
    *outFid = parent;
    return done(0);
  }
  TESK_TRACE(Client, Debug, "TraverseAndCreateDirs: creating %s in Fid %llu.%llu.%llu", childName,
             U(parent.cid), U(parent.cinum), U(parent.uniq));
  // The child gets the caller's options unchanged, unlike the directories made above it. ESTALE is
  // not retried here, since the parent's fid has just come from a walk or a mkdir.
  err = Mkdir(parent, childName, options, outFid, trail, chunkSizeOut, nullptr);
  if (!created(err)) return done(err);
  // running is parentName if the walk found it, or the path rebuilt above if directories were
  // made; in both cases it names parent.
  remember(below(running, childName), *outFid);
  return done(0);
}

}  // namespace tesk
