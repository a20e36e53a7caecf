// Directory creation, and creation of a whole path of directories.
#include <cerrno>
#include <cstdio>

#include "fs/client/fenn_client.h"
#include "fs/namespace_fill.h"
#include "fs/namespace_replies.h"
#include "fs/ops/namespace_client.h"
#include "fs/path_walk_rules.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kMkdirProc = 12;
constexpr uint16_t kMkdirSUProc = 124;
constexpr uint16_t kBucketDirProc = 406;
constexpr uint32_t kOwnerWriteSearch = 0300;

}  // namespace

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
  args.wantNum6 = chunkSizeOut != nullptr;
  fs::MkdirRequest request;
  fs::MkdirResponse reply;
  FillMkdirRequest(parentMsg, name, args, creds, &request);
  char what[512];
  std::snprintf(what, sizeof what, "%s compress %d chunksize %lu DirName %s ",
                options.bucketDir ? "S3CreateBucketDirProc" : "Mkdir(SU)Proc",
                options.compress.value_or(false) ? 1 : 0,
                static_cast<unsigned long>(options.chunkSize.value_or(0)), name.c_str());
  TESK_TRACE(Client, Debug, "%s", what);
  // Chosen on every try: a reply policy that stops the privileged
  // procedures makes the next try a plain mkdir.
  const auto procedureOfTry = [&]() -> FennClient::TryProcedure {
    if (options.bucketDir) return {kBucketDirProc, "S3CreateBucketDirProc"};
    if (client_->switches().useSuProcs) return {kMkdirSUProc, "MkdirSUProc"};
    return {kMkdirProc, "MkdirProc"};
  };
  int result = client_->CallFileServerAs(nullptr, procedureOfTry, parentMsg, true, false,
                                         &request, request.mutable_creds(), &reply,
                                         ReplyStatusOf<fs::MkdirResponse>);
  const uint32_t uid = request.creds().uid();
  if (result == 0) {
    if (reply.has_postparentattr()) {
      inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true,
                              nullptr, false);
    }
    if (!reply.has_child()) {
      TESK_TRACE(Client, Error, "Mkdir failed for %s, child not found in response", name.c_str());
      return EINVAL;
    }
    *outFid = ToPlainFid(reply.child());
    caches_.UpdateDirentCacheIfEnabled(parent, name, *outFid, DirentKind::kPlain, uid);
  } else if (result == EEXIST) {
    if (!reply.has_child() || !reply.has_postchildattr()) return EINVAL;
    const MkdirReading reading = ReadMkdirReply(reply);
    switch (reading.result) {
      case MkdirResult::kExistingDirectory:
        *outFid = ToPlainFid(reply.child());
        break;
      case MkdirResult::kExistingSymlink:
        TESK_TRACE(Client, Debug, "Mkdir: symlink encountered for %s", name.c_str());
        result = Lookupfid(name, outFid, nullptr, true, &parent, trail);
        break;
      case MkdirResult::kExistingVolumeLink: {
        TESK_TRACE(Client, Debug, "Mkdir: vol link encountered for %s", name.c_str());
        uint32_t cid = 0;
        result = volumes_ == nullptr
                     ? ENOENT
                     : volumes_->GetCidForVolume(reply.postchildattr().text17(),
                                                 reply.postchildattr().vollinkattr().type(), &cid);
        if (result == 0) *outFid = PlainFid{cid, 16, 2};
        break;
      }
      default:
        break;  // another kind of object has the name: 17, outFid untouched
    }
  } else {
    return result;
  }
  if (chunkSizeOut != nullptr && reply.has_num6()) *chunkSizeOut = ServerUnitsToBytes(reply.num6());
  if ((result == 0 || result == EEXIST) && outAttr != nullptr && reply.has_postchildattr()) {
    AttrMsgToFileAttr(reply.postchildattr(), outAttr);
    outAttr->fid = ToPlainFid(reply.child());
  }
  return result;
}

int NamespaceClient::TraverseAndCreateDirs(const std::string &parentName, const char *childName,
                                           std::string *trail, const MkdirOptions &options,
                                           PlainFid *outFid, bool createParents,
                                           uint64_t *chunkSizeOut, const PlainFid *walkStart) {
  const size_t n =
      parentName.size() + (childName != nullptr ? std::string_view(childName).size() + 1 : 0);
  if (n > kMaxPathBytes) {
    TESK_TRACE(Client, Error, "mkdirs failed, path length %zu greater than %zu", n + 1,
               kMaxPathBytes + 1);
    return EINVAL;
  }
  uint32_t uid = 0;
  if (const int err = RequestUid(&uid)) return err;
  const auto created = [&](int err) { return err == 0 || err == EEXIST; };
  const auto childPath = [&](const std::string &dir) {
    return dir == "/" ? "/" + std::string(childName) : dir + "/" + childName;
  };
  PlainFid parent;
  if (walkStart == nullptr && caches_.LookupFidCache(parentName, &parent, uid)) {
    if (childName == nullptr) {
      *outFid = parent;
      return 0;
    }
    const int err = Mkdir(parent, childName, options, outFid, trail, chunkSizeOut, nullptr);
    if (created(err)) {
      caches_.InsertFidCache(childPath(parentName), *outFid, uid);
      return 0;
    }
    if (err != ESTALE) return err;
    caches_.DeleteFidCacheEntry(parentName, nullptr);
  }
  WalkTrace walked;
  std::string running = parentName;
  int err = Lookupfid(parentName, &parent, nullptr, true, walkStart, trail, nullptr, false,
                      &walked);
  if (err == ENOENT && walked.walkStatus == fs::WalkAbortedOnError && createParents) {
    // Every missing directory is created under the one the previous reply
    // named: the deepest directory found, then each new one in turn.
    const std::vector<std::string> all = SplitPathComponents(parentName);
    if (walked.missing.size() > all.size()) return ENOENT;
    std::vector<std::string> existing(all.begin(),
                                      all.end() - static_cast<long>(walked.missing.size()));
    running.clear();
    for (const std::string &c : existing) running += "/" + c;
    parent = walked.lastFound;
    MkdirOptions inner = options;
    inner.mode |= kOwnerWriteSearch;
    for (const std::string &component : walked.missing) {
      err = Mkdir(parent, component, inner, outFid, trail, chunkSizeOut, nullptr);
      if (!created(err)) {
        TESK_TRACE(Client, Error, "TraverseAndCreateDirs failed, could not create %s",
                   component.c_str());
        return err;
      }
      parent = *outFid;
      running += "/" + component;
      caches_.InsertFidCache(running, parent, uid);
    }
  } else if (err != 0) {
    return err;
  } else {
    caches_.InsertFidCache(parentName, parent, uid);
  }
  if (childName == nullptr) {
    *outFid = parent;
    return 0;
  }
  err = Mkdir(parent, childName, options, outFid, trail, chunkSizeOut, nullptr);
  if (!created(err)) return err;
  caches_.InsertFidCache(childPath(running.empty() ? "/" : running), *outFid, uid);
  return 0;
}

}  // namespace tesk
