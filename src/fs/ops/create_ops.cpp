// File creation and open: both end with a referenced inode of the file.
#include <cerrno>
#include <cstdio>
#include <utility>

#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/namespace_fill.h"
#include "fs/namespace_replies.h"
#include "fs/ops/file_type_name.h"
#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kCreateProc = 11;
constexpr uint16_t kCreateConfirmProc = 41;
constexpr uint16_t kDeleteDanglingProc = 42;
constexpr uint16_t kCreateDanglingProc = 44;
constexpr uint16_t kCreateDevProc = 130;
constexpr int kTooManyOpens = kFileTableFull;

// The name kept with an inode's attributes: at most kMaxFileNameBytes, the
// last character of a full-length name included.
void KeepName(std::string_view name, FileAttr *attr) {
  if (!attr->SetName(name)) attr->SetName(name.substr(0, kMaxFileNameBytes));
}

// Variadic arguments are not converted to match the format, so a uint32_t must be widened by hand
// before %llu reads it.
unsigned long long U(uint32_t value) { return value; }

// The request line `line` of one create call, counting the call's sends
// into `attempt`: a second send means an earlier try may have made the file.
RequestLine CountSends(CreateAttempt *attempt, int *sends, RequestLine line) {
  // The returned callback holds both pointers, so the caller's attempt and counter must outlive
  // the call that uses it. `line` is moved in and owned by the callback.
  return [attempt, sends, line = std::move(line)](RequestLineUse use) {
    line(use);
    // Other uses of the line are not counted. The first send brings the count to 1 and leaves
    // `resent` false; the second brings it to 2 and sets it for good.
    if (use == RequestLineUse::Send && ++*sends > 1) attempt->resent = true;
  };
}

}  // namespace

// Sends the create, then reads the reply in three steps: the child's attributes become a
// referenced inode, the child's fid feeds the name and path caches, and num6 gives the chunk size
// output. With an existing file the call may return an inode and still set *err to EEXIST, so a
// caller must look at both and account for the reference in either case.
Inode *NamespaceClient::Create(const PlainFid &parent, const std::string &name, uint32_t mode,
                               std::optional<uint64_t> chunkSize, const char *path, int *err,
                               FileAttr *outAttr, uint64_t *chunkSizeOut) {
  const char *ppath = path != nullptr ? path : "";
  TESK_TRACE(Client, Debug, ">Create: File %s, ppath %s, pfid %llu.%llu.%llu", name.c_str(),
             ppath, U(parent.cid), U(parent.cinum), U(parent.uniq));
  fs::CredentialsMsg creds;
  if ((*err = Credentials(&creds, nullptr)) != 0) return nullptr;
  fs::FidMsg parentMsg;
  ToFidMsg(parent, &parentMsg);
  // One stamp serves the request and `attempt`; a second clock reading would make
  // IsOwnEarlierCreate compare against a time that was never sent.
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
  int result = client_->CallFileServer(
      "CreateProc", kCreateProc, parentMsg, true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::CreateResponse>,
      CountSends(&attempt, &sends, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "CreateProc pfid: %llu.%llu.%llu File %s", U(parent.cid),
                          U(parent.cinum), U(parent.uniq), name.c_str());
      }));
  // Read after the call, since the call loop does its own fill of these credentials; the uid that
  // went out is the one the ownership test and the caches need.
  const uint32_t uid = request.creds().uid();
  attempt.uid = uid;
  const auto failed = [&](int error) {
    TESK_TRACE(Client, Error, "Create failed for file %s, error %s(%lld) fid %llu.%llu.%llu",
               name.c_str(), ApiCommonErrorString(error), static_cast<long long>(error),
               U(parent.cid), U(parent.cinum), U(parent.uniq));
    *err = error;
    return nullptr;
  };
  // EEXIST goes on because its reply can describe the existing file, which may be this call's own
  // from an earlier send.
  if (result != 0 && result != EEXIST) return failed(result);
  Inode *inode = nullptr;
  // An entry without its fid is read as one without attributes: no inode
  // of fid 0.0.0 is made.
  if (reply.has_postchildattr() && reply.has_child()) {
    const fs::AttrMsg &child = reply.postchildattr();
    if (child.type() == fs::FTDirectory) return failed(EISDIR);
    const PlainFid fid = ToPlainFid(reply.child());
    // The first flag is true on the calls in this file whose inode is handed to the caller, and
    // false where the call just refreshes the table and its result is dropped.
    inode = inodes_->CreateOrUpdate(fid, nullptr, &child, true, true, true, nullptr, false);
    if (inode == nullptr) return failed(kTooManyOpens);
    FileAttr attr = inode->CachedAttr();
    attr.fid = fid;
    KeepName(name, &attr);
    inode->SetCachedAttr(attr, false);
    if (outAttr != nullptr) *outAttr = attr;
    TESK_TRACE(Client, Debug, "Create: File %s using chunkSize %llu", name.c_str(),
               static_cast<unsigned long long>(attr.chunkSize));
    if (attr.chunkSize == 0) {
      TESK_TRACE(Client, Debug, "Create: File %s, No fidmap for the file", name.c_str());
    }
    // Turns a lost reply into success. It must come before the next test, which refreshes the
    // parent only for result 0. Example: the first send creates the file and its reply is lost,
    // the second gets EEXIST with an empty file bearing this stamp and uid, and the caller sees 0.
    if (result == EEXIST && IsOwnEarlierCreate(child, attempt)) result = 0;
    if (result == 0 && reply.has_postparentattr()) {
      inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true,
                              nullptr, false);
    }
  } else {
    TESK_TRACE(Client, Error,
               "Create failed for file %s, No attributes returned in response. fid "
               "%llu.%llu.%llu",
               name.c_str(), U(parent.cid), U(parent.cinum), U(parent.uniq));
    // Success without usable attributes cannot yield an inode, so it becomes EINVAL; EEXIST is
    // kept as it is.
    if (result == 0) result = EINVAL;
  }
  // Runs for EEXIST and for a reply without attributes too, since the reply still names the child.
  if (reply.has_child()) {
    const PlainFid child = ToPlainFid(reply.child());
    if (HasInvalidFidBits(reply.child())) {
      TESK_TRACE(Client, Error,
                 "INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
                 U(child.cid), U(child.cinum), U(child.uniq), name.c_str(), ppath);
    } else {
      caches_.UpdateDirentCacheIfEnabled(parent, name, child, DirentKind::kPlain, uid);
    }
    if (path != nullptr) caches_.InsertFidCache(path, child, uid);
  }
  // *chunkSizeOut is left alone when the reply has no num6; 32 units become 262144 bytes.
  if (chunkSizeOut != nullptr && reply.has_num6()) *chunkSizeOut = ServerUnitsToBytes(reply.num6());
  TESK_TRACE(Client, Debug, "<Create: File %s, ppath %s, pfid %llu.%llu.%llu", name.c_str(), ppath,
             U(parent.cid), U(parent.cinum), U(parent.uniq));
  *err = result;
  return inode;
}

// Same course as Create, but no inode is returned: the table is merely refreshed and the caller
// gets an error number, with the attributes in outAttr if it wants them. EEXIST is an error here
// unless the node is this call's own from an earlier send.
int NamespaceClient::CreateDevice(const PlainFid &parent, const std::string &name, uint32_t mode,
                                  fs::FileSubType subtype, int32_t major, int32_t minor,
                                  const char *path, FileAttr *outAttr) {
  const char *ppath = path != nullptr ? path : "";
  TESK_TRACE(Client, Debug, ">Create: File %s, ppath %s, pfid %llu.%llu.%llu", name.c_str(),
             ppath, U(parent.cid), U(parent.cinum), U(parent.uniq));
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
  int result = client_->CallFileServer(
      "CreateDevProc", kCreateDevProc, parentMsg, true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::CreateDevResponse>,
      CountSends(&attempt, &sends, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "CreateDevProc major %u, minor %u pfid %llu.%llu.%llu file %s",
                          static_cast<unsigned>(major), static_cast<unsigned>(minor),
                          U(parent.cid), U(parent.cinum), U(parent.uniq), name.c_str());
      }));
  const uint32_t uid = request.creds().uid();
  attempt.uid = uid;
  if (result == EEXIST && reply.has_postchildattr() &&
      IsOwnEarlierCreate(reply.postchildattr(), attempt)) {
    result = 0;
  }
  // A failed call leaves here, before this method touches outAttr, the inode table or the path
  // cache.
  if (result != 0) {
    TESK_TRACE(Client, Error, "CreateDevice failed for file %s, error %s(%lld) fid %llu.%llu.%llu",
               name.c_str(), ApiCommonErrorString(result), static_cast<long long>(result),
               U(parent.cid), U(parent.cinum), U(parent.uniq));
    return result;
  }
  if (reply.has_postchildattr() && outAttr != nullptr) {
    AttrMsgToFileAttr(reply.postchildattr(), outAttr);
  }
  if (reply.has_postparentattr()) {
    inodes_->CreateOrUpdate(parent, nullptr, &reply.postparentattr(), false, true, true, nullptr,
                            false);
  }
  if (reply.has_child()) {
    const PlainFid child = ToPlainFid(reply.child());
    if (HasInvalidFidBits(reply.child())) {
      TESK_TRACE(
          Client, Error,
          "CreateDevice INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
          U(child.cid), U(child.cinum), U(child.uniq), name.c_str(), ppath);
    }
    if (outAttr != nullptr) outAttr->fid = child;
    if (reply.has_postchildattr()) {
      inodes_->CreateOrUpdate(child, nullptr, &reply.postchildattr(), false, true, true, nullptr,
                              false);
    }
    if (path != nullptr) caches_.InsertFidCache(path, child, uid);
  }
  TESK_TRACE(Client, Debug, "<CreateDevice: File %s, ppath %s, pfid %llu.%llu.%llu", name.c_str(),
             ppath, U(parent.cid), U(parent.cinum), U(parent.uniq));
  return 0;
}

namespace {

// The dangling-file create of both callers, sent at cid.0.0.
int SendDanglingCreate(FennClient *client, uint32_t cid,
                       fs::CreateDanglingWithTimeoutRequest *request, fs::CredentialsMsg *creds,
                       bool debugLines, PlainFid *newFid) {
  fs::CreateDanglingWithTimeoutResponse reply;
  fs::FidMsg at;
  // The file has no fid yet, so the call is addressed to the container alone, by a fid whose other
  // two numbers are 0.
  at.set_cid(cid);
  at.set_cinum(0);
  at.set_uniq(0);
  const int err = client->CallFileServer(
      "CreateDanglingWithTimeoutProc", kCreateDanglingProc, at, true, false, request, creds,
      &reply, ReplyStatusOf<fs::CreateDanglingWithTimeoutResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "CreateDanglingWithTimeoutProc fid %llu.%llu.%llu", U(cid), 0ULL,
                          0ULL);
      });
  if (err != 0) {
    TESK_TRACE(Client, Error,
               "CreateDanglingWithTimeoutProc failed with error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(err), static_cast<long long>(err), U(cid), 0ULL, 0ULL);
    return err;
  }
  *newFid = ToPlainFid(reply.child());
  if (debugLines) {
    TESK_TRACE(Client, Debug, "CreateDanglingWT retFid %u.%u.%u\n", newFid->cid, newFid->cinum,
               newFid->uniq);
  }
  return 0;
}

}  // namespace

int NamespaceClient::CreateDanglingWithTimeout(uint32_t cid, const PlainFid *parent,
                                               fs::FileSubType subtype, uint64_t chunkSize,
                                               const fs::CredentialsMsg &creds,
                                               PlainFid *newFid) {
  // Without a group, SetNewObjectOwner would leave the gid unset, so such credentials are turned
  // down before anything is sent.
  if (creds.gids_size() == 0) return EINVAL;
  DanglingFileArgs args;
  args.cid = cid;
  args.chunkSize = chunkSize;
  args.compressionType = fs::FCT_LZ4;
  args.subtype = subtype;
  fs::CreateDanglingWithTimeoutRequest request;
  if (const int err = FillDanglingCreateRequest(args, creds, &request)) return err;
  // Must follow the fill, which clears the request and with it an earlier parent.
  if (parent != nullptr) {
    ToFidMsg(*parent, request.mutable_parent());
    TESK_TRACE(Client, Debug, "CreateDanglingWT parentFid %u.%u.%u\n", parent->cid,
               parent->cinum, parent->uniq);
  }
  // The caller's credentials travel as they are: the call loop's own fill
  // goes to a scratch copy.
  fs::CredentialsMsg scratch;
  return SendDanglingCreate(client_, cid, &request, &scratch, true, newFid);
}

// Makes a file without a parent under this client's credentials. The request's own creds field
// goes to the call, so the call loop's fill is what travels, in contrast to
// CreateDanglingWithTimeout.
int NamespaceClient::CreateDanglingFile(uint32_t cid, uint64_t chunkSize, PlainFid *newFid) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) {
    TESK_TRACE(Client, Error, "Error in adding creds %d", err);
    return err;
  }
  DanglingFileArgs args;
  args.cid = cid;
  args.chunkSize = chunkSize;
  args.subtype = fs::FSTRegNoParent;
  fs::CreateDanglingWithTimeoutRequest request;
  if (const int err = FillDanglingCreateRequest(args, creds, &request)) return err;
  // Set after the fill, which would clear it; the flag is sent as an explicit false instead of
  // being left out.
  request.mutable_sattr()->set_flag12(false);
  return SendDanglingCreate(client_, cid, &request, request.mutable_creds(), false, newFid);
}

int NamespaceClient::CreateConfirm(const PlainFid &fid) {
  fs::CreateConfirmRequest request;
  fs::CreateConfirmResponse reply;
  if (const int err = Credentials(request.mutable_creds(), nullptr)) {
    TESK_TRACE(Client, Error, "Error in adding creds %d", err);
    return err;
  }
  // The call is addressed by the request's own childfid, so that field has to be filled before
  // CallFileServer.
  ToFidMsg(fid, request.mutable_childfid());
  request.set_filetype(fs::FTRegular);
  const int err = client_->CallFileServer(
      "CreateConfirmProc", kCreateConfirmProc, request.childfid(), true, false, &request,
      request.mutable_creds(), &reply, ReplyStatusOf<fs::CreateConfirmResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "CreateConfirmProc fid %llu.%llu.%llu", U(fid.cid), U(fid.cinum),
                          U(fid.uniq));
      });
  if (err != 0) {
    TESK_TRACE(Client, Error,
               "CreateConfirmProc, failed with error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(err), static_cast<long long>(err), U(fid.cid), U(fid.cinum),
               U(fid.uniq));
  }
  return err;
}

int NamespaceClient::DeleteDangling(const PlainFid &fid, uint64_t minSnapId) {
  fs::DeleteDanglingRequest request;
  fs::DeleteDanglingResponse reply;
  ToFidMsg(fid, request.mutable_childfid());
  request.set_filetype(fs::FTRegular);
  request.set_flag3(false);
  request.set_minsnapid(minSnapId);
  if (const int err = Credentials(request.mutable_creds(), nullptr)) return err;
  const int err = client_->CallFileServer(
      "DeleteDanglingProc", kDeleteDanglingProc, request.childfid(), true, false, &request,
      request.mutable_creds(), &reply, ReplyStatusOf<fs::DeleteDanglingResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "DeleteDangling Proc fid %llu.%llu.%llu", U(fid.cid), U(fid.cinum),
                          U(fid.uniq));
      });
  if (err != 0) {
    TESK_TRACE(Client, Error, "DeleteDangling failed for file, error %s(%lld)",
               ApiCommonErrorString(err), static_cast<long long>(err));
  }
  return err;
}

namespace {

// Errors of a walk that are logged at debug level only.
bool QuietWalkError(int error) {
  // walkFailed in Open uses this to pick the log level; the error itself reaches the caller in
  // both cases.
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

}  // namespace

// Resolves the path to a fid from the path cache, from a cached parent, or by a full walk, in that
// order, then gets attributes, checks the type and takes a referenced inode. The reference is
// taken last, so none of the error returns has one to give back.
Inode *NamespaceClient::Open(std::string_view path, int *err, bool checkType, std::string *trail,
                             const PlainFid *start) {
  const std::string file(path);
  TESK_TRACE(Client, Debug, ">Open: file %s", file.c_str());
  uint32_t uid = 0;
  if (const int failed = RequestUid(&uid)) {
    *err = failed;
    return nullptr;
  }
  const auto walkFailed = [&](int error) {
    if (QuietWalkError(error)) {
      TESK_TRACE(Client, Debug, "Open failed for file %s, LookupFid error %s(%lld)", file.c_str(),
                 ApiCommonErrorString(error), static_cast<long long>(error));
    } else {
      TESK_TRACE(Client, Error, "Open failed for file %s, LookupFid error %s(%lld)", file.c_str(),
                 ApiCommonErrorString(error), static_cast<long long>(error));
    }
    *err = error;
    return static_cast<Inode *>(nullptr);
  };
  // The path cache holds paths from the cluster root: a path that starts
  // elsewhere names something else there and never asks it.
  const bool clusterPath = start == nullptr || *start == RootFid();
  FileAttr attr;
  PlainFid fid;
  for (int attempt = 0;; ++attempt) {
    attr = FileAttr();
    // A hit yields the fid alone, so `attr` stays unfilled and Getattr below fetches the
    // attributes.
    if (!clusterPath || !caches_.LookupFidCache(file, &fid, uid)) {
      if (clusterPath) TESK_TRACE(Client, Debug, ">Open: file %s not found in cache", file.c_str());
      bool resolved = false;
      const size_t slash = file.rfind('/');
      // Splits at the last slash: "/a/b/c.txt" has it at 4, giving parent "/a/b" and name "c.txt".
      // A path that does not start at the cluster root, one without a slash, or one whose parent
      // part is over kMaxPathBytes long takes the full walk.
      if (clusterPath && slash != std::string::npos && slash < kMaxPathBytes + 1) {
        const std::string parentPart = file.substr(0, slash);
        const std::string name = file.substr(slash + 1);
        PlainFid parentFid;
        // The hit decides just the route; Lookupfid then resolves the parent again and its answer
        // in `parentFid` is the one used.
        if (caches_.LookupFidCache(parentPart, &parentFid, uid)) {
          const int walked = Lookupfid(parentPart, &parentFid, nullptr, true, start, trail);
          if (walked != 0) {
            TESK_TRACE(Client, Error, "Open failed for file %s, parent LookupFid error %s(%lld)",
                       file.c_str(), ApiCommonErrorString(walked),
                       static_cast<long long>(walked));
            // The walk stopped in the parent part, so the last name is added by hand to let the
            // trail cover it too: a trail ending in "/b" then ends in "/b/c.txt".
            if (walked == kOtherCluster && !name.empty() && trail != nullptr) *trail += "/" + name;
            *err = walked;
            return nullptr;
          }
          const int found = Lookupfid(name, &fid, &attr, true, &parentFid, trail);
          if (found != 0) return walkFailed(found);
          caches_.InsertFidCache(file, fid, uid);
          resolved = true;
        } else {
          TESK_TRACE(Client, Debug, ">Open: parent dir %s not found in cache", parentPart.c_str());
        }
      }
      if (!resolved) {
        const int walked = Lookupfid(file, &fid, &attr, true, start, trail);
        if (walked != 0) return walkFailed(walked);
      }
    }
    if (attr.filled) break;
    TESK_TRACE(Client, Debug, ">Open: getattr for file %s", file.c_str());
    const int got = Getattr(fid, &attr);
    if (got == 0) break;
    // Dropped before any retry, or the second round would find the same fid in the cache again.
    caches_.DeleteFidCacheEntry(file, nullptr);
    // ENOENT and ESTALE can mean a cached fid has outlived its file, so they earn one more round;
    // other errors, and a failure in round 1, end the open.
    if ((got != ENOENT && got != ESTALE) || attempt == 1) {
      TESK_TRACE(Client, Error, "Open failed for file %s, GetAttr failed error %s(%lld)",
                 file.c_str(), ApiCommonErrorString(got), static_cast<long long>(got));
      *err = got;
      return nullptr;
    }
  }
  if (checkType && attr.type != fs::FTRegular && attr.type != fs::FTSymlink) {
    TESK_TRACE(Client, Error, "Open failed for file %s, attempt to open a %s", file.c_str(),
               FileTypeName(attr.type));
    *err = EINVAL;
    return nullptr;
  }
  attr.fid = fid;
  // The name kept is the path as it was given, not its last part.
  KeepName(file, &attr);
  Inode *inode = inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  TESK_TRACE(Client, Debug, "<Open: File %s, chunksize %llu, allocated inode %p", file.c_str(),
             static_cast<unsigned long long>(inode->CachedAttr().chunkSize),
             static_cast<void *>(inode));
  // An inode that already has a client keeps it.
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  return inode;
}

Inode *NamespaceClient::OpenWithFid(const PlainFid &fid, int *err, bool checkType) {
  TESK_TRACE(Client, Debug, ">Open: file %llu.%llu.%llu", U(fid.cid), U(fid.cinum), U(fid.uniq));
  FileAttr attr;
  if ((*err = Getattr(fid, &attr, true)) != 0) {
    TESK_TRACE(Client, Error,
               "GetAttr failed error %s(%lld) when trying to open file %llu.%llu.%llu",
               ApiCommonErrorString(*err), static_cast<long long>(*err), U(fid.cid), U(fid.cinum),
               U(fid.uniq));
    return nullptr;
  }
  attr.fid = fid;
  // Refreshes the table before the type check, so the fresh attributes are stored even when the
  // open is refused; no reference is kept here.
  inodes_->CreateOrUpdate(fid, &attr, nullptr, false, true, true, nullptr, false);
  if (checkType && attr.type != fs::FTRegular && attr.type != fs::FTSymlink) {
    TESK_TRACE(Client, Error, "Open failed for file %llu.%llu.%llu, attempt to open a %s",
               U(fid.cid), U(fid.cinum), U(fid.uniq), FileTypeName(attr.type));
    *err = EINVAL;
    return nullptr;
  }
  // Three numbers of up to 10 digits, two dots and the final zero need 33 bytes.
  char name[40];
  std::snprintf(name, sizeof name, "%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
  attr.SetName(name);
  // This second call takes the reference, once the type is accepted and the fid in text form is
  // set as the name.
  Inode *inode = inodes_->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  if (inode == nullptr) {
    *err = kTooManyOpens;
    return nullptr;
  }
  TESK_TRACE(Client, Debug, "<Open: File %llu.%llu.%llu, chunksize %llu, allocated inode %p",
             U(fid.cid), U(fid.cinum), U(fid.uniq),
             static_cast<unsigned long long>(inode->CachedAttr().chunkSize),
             static_cast<void *>(inode));
  if (inode->GetFennClient() == nullptr) inode->SetFennClient(client_);
  return inode;
}

}  // namespace tesk
