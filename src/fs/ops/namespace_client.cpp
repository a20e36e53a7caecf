// Set-up of the namespace operations, the caller's identity, attributes
// and the full path of a fid.
#include "fs/ops/namespace_client.h"

#include <cerrno>

#include "fs/client/fenn_client.h"
#include "fs/ops/set_mask.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "wire/file_time.h"
#include "wire/setattr.h"

namespace tesk {

namespace {

// These numbers go out as the procedure id of a call, and the names passed beside them must match.
// Getattr and GetFileSize share kGetattrProc; Setattr picks between kSetattrProc and
// kSetattrSUProc on each try.
constexpr uint16_t kGetattrProc = 1;
constexpr uint16_t kSetattrProc = 2;
constexpr uint16_t kPermissionProc = 3;
constexpr uint16_t kGetPathForFidProc = 20;
constexpr uint16_t kSetattrSUProc = 125;

// Widens a 32-bit fid part to the type %llu expects. Passing a bare uint32_t to such a variadic
// format would be undefined behaviour.
unsigned long long U(uint32_t value) { return value; }

}  // namespace

// The requests GetMountPath makes, sent with the credentials of the user
// it is asked for.
class NamespaceClient::MountSource : public MountPathSource {
 public:
  // Both pointers are borrowed, so the user name must stay valid as long as this object.
  // GetMountPath meets this by building the source on its own stack for a single call.
  MountSource(NamespaceClient *ops, const char *userName) : ops_(ops), userName_(userName) {}
  // Asks the file server as userName_. Both outputs are written only after a call that returned 0,
  // so a failure leaves the caller's values alone.
  int GetPathForFid(const PlainFid &fid, std::string *pathInVolume, uint32_t *volumeId) override {
    fs::GetPathForFidRequest request;
    fs::GetPathForFidResponse reply;
    ToFidMsg(fid, request.mutable_node());
    const int err = ops_->client_->CallFileServerAs(
        userName_, [] { return FennClient::TryProcedure{kGetPathForFidProc, "GetPathForFidProc"}; },
        request.node(), false, false, &request, request.mutable_creds(), &reply,
        ReplyStatusOf<fs::GetPathForFidResponse>, [&](RequestLineUse use) {
          TESK_REQUEST_LINE(use, "GetPathForFidProc fid %llu.%llu.%llu", U(fid.cid),
                            U(fid.cinum), U(fid.uniq));
        });
    if (err != 0) return err;
    *pathInVolume = reply.path();
    *volumeId = reply.volumeid();
    return 0;
  }
  int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override {
    // The locator is optional. Without one no mount point can be known, which is reported as
    // ENOENT rather than dereferencing null.
    if (ops_->volumes_ == nullptr) return ENOENT;
    return ops_->volumes_->GetVolumeMountPoint(volumeId, mountFid, mountPath, isClusterRoot);
  }

 private:
  NamespaceClient *ops_;
  const char *userName_;
};

// What the inode table asks of its client: no write buffers are kept by
// these operations; names of removed open files go through Unlink.
class NamespaceClient::TableHooks : public InodeTableHooks {
 public:
  // Keeps a plain back pointer to the client that owns these hooks. It is stored here but not
  // used, so the constructor may pass `this` while its later members are still unbuilt.
  explicit TableHooks(NamespaceClient *ops) : ops_(ops) {}
  int FlushBuffers(Inode *, const uint64_t *) override { return 0; }
  int Unlink(const PlainFid &parent, const char *name) override {
    return ops_->Unlink(parent, std::string(name));
  }

 private:
  NamespaceClient *ops_;
};

// Members are built in the order the class declares them, and that order matters: ownInodes_ must
// exist before inodes_ takes its pointer, and inodes_ must be set before caches_ receives it.
// Reordering the declarations would hand on an uninitialised pointer.
NamespaceClient::NamespaceClient(FennClient *client, VolumeLocator *volumes, InodeTable *inodes,
                                 const ClientNameCaches::Options &cacheOptions)
    : client_(client),
      volumes_(volumes),
      hooks_(std::make_unique<TableHooks>(this)),
      ownInodes_(inodes == nullptr ? std::make_unique<InodeTable>() : nullptr),
      inodes_(inodes != nullptr ? inodes : ownInodes_.get()),
      caches_(PlainFid{client->rootCid(), 16, 2}, inodes_, cacheOptions) {
  // Only a table made here is tied to this client and its hooks. A table passed in by the caller
  // is left as its owner set it up.
  if (ownInodes_) inodes_->SetClient(client, hooks_.get());
}

// Destroy runs in the destructor body, while hooks_ and caches_ are still alive; the hooks can
// call back into Unlink on this object. A table passed in by the caller is not destroyed.
NamespaceClient::~NamespaceClient() {
  if (ownInodes_) ownInodes_->Destroy();
}

// The cid is read from the client at each call, while caches_ was given its root fid once, in the
// constructor. The 16 and 2 must be the same in both places.
PlainFid NamespaceClient::RootFid() const { return PlainFid{client_->GetRootCid(), 16, 2}; }

// The null user name selects the calling thread's user. `sattr` may be null when the request
// creates nothing that needs an owner, as in RequestUid.
int NamespaceClient::Credentials(fs::CredentialsMsg *creds, fs::SetattrMsg *sattr) {
  return client_->AddCredentials(creds, nullptr, sattr, nullptr);
}

// Takes the uid from a full set of credentials instead of looking it up another way, so the cache
// scope is the uid the requests themselves would carry. *uid is untouched on failure.
int NamespaceClient::RequestUid(uint32_t *uid) {
  fs::CredentialsMsg creds;
  if (const int err = Credentials(&creds, nullptr)) return err;
  *uid = creds.uid();
  return 0;
}

bool NamespaceClient::GetFidFromCache(std::string_view path, PlainFid *fid,
                                      const char *userName) {
  WalkOptions who;
  who.userName = userName;
  uint32_t uid = 0;
  // Without a uid there is no scope to look in, so the failure is traced and reported as a miss
  // instead of searching under some default uid.
  if (RequestUidFor(who, &uid) != 0) {
    const PlainFid root = RootFid();
    TESK_TRACE(Client, Error,
               "GetFidFromCache failed for path %s startfid %llu.%llu.%llu error %lld",
               std::string(path).c_str(), static_cast<unsigned long long>(root.cid),
               static_cast<unsigned long long>(root.cinum),
               static_cast<unsigned long long>(root.uniq), static_cast<long long>(EINVAL));
    return false;
  }
  return caches_.LookupFidCache(path, fid, uid);
}

// Picks the identity in a fixed order: given credentials, then a user name, then the calling
// thread's user. If both credentials and a name are set, the name is ignored, and CallAs makes the
// same choice, so cache scope and request agree.
int NamespaceClient::RequestUidFor(const WalkOptions &who, uint32_t *uid) {
  if (who.creds != nullptr) {
    // Credentials handed in are held to the rule a named user is: the
    // client sends them only for a user it may act for.
    const uint32_t asked = who.creds->uid();
    const char *name = who.creds->has_username() ? who.creds->username().c_str() : nullptr;
    // The client's own uid passes at once; another uid needs both checks. With a client of uid
    // 1000, credentials for 1000 are accepted directly, while 2000 needs impersonation to be
    // allowed and the user to be valid, or the result is EACCES.
    if (asked != client_->Identity().uid &&
        (!client_->ImpersonationAllowed() || !client_->UserValidForOperation(asked, name))) {
      return EACCES;
    }
    *uid = asked;
    return 0;
  }
  if (who.userName == nullptr) return RequestUid(uid);
  fs::CredentialsMsg creds;
  if (client_->AddCredentials(&creds, who.userName, nullptr, nullptr) != 0) {
    // Either the name is unknown or the client may not act for it.
    std::vector<uint32_t> gids;
    std::string bytes;
    uint32_t resolved = 0;
    // AddCredentials does not tell the two causes apart, so the name is resolved once more, only
    // on this failure path. A name that does not resolve gives EINVAL, one that does gives EACCES;
    // the resolved values are thrown away.
    if (client_->ResolveUserByName(who.userName, &resolved, &gids, &bytes) != 0) return EINVAL;
    return EACCES;
  }
  *uid = creds.uid();
  return 0;
}

// `creds` must point into `request`, normally its mutable_creds(), because filling it is what puts
// the identity on the wire.
int NamespaceClient::CallAs(const WalkOptions &who, uint16_t procedure, const char *name,
                            const fs::FidMsg &fid, google::protobuf::MessageLite *request,
                            fs::CredentialsMsg *creds, google::protobuf::MessageLite *reply,
                            int (*statusOf)(const google::protobuf::MessageLite &),
                            const RequestLine &requestLine) {
  const auto tryProcedure = [procedure, name] {
    return FennClient::TryProcedure{procedure, name};
  };
  if (who.creds == nullptr) {
    return client_->CallFileServerAs(who.userName, tryProcedure, fid, false, false, request,
                                     creds, reply, statusOf, requestLine);
  }
  *creds = *who.creds;
  // The call loop's own fill goes to a scratch copy.
  fs::CredentialsMsg scratch;
  // Passing `creds` here would let the loop overwrite the identity just copied into the request.
  // The null name means the loop fills the scratch copy for the calling thread's user, and that
  // copy is not sent.
  return client_->CallFileServerAs(nullptr, tryProcedure, fid, false, false, request, &scratch,
                                   reply, statusOf, requestLine);
}

int NamespaceClient::Getattr(const PlainFid &fid, FileAttr *attr, bool skipCache) {
  return GetattrAs(WalkOptions{}, fid, attr, skipCache);
}

// Tries the inode table first unless skipCache is set, then asks the server and stores the answer
// in the table. With a null `attr`, a server answer still refreshes the table.
int NamespaceClient::GetattrAs(const WalkOptions &who, const PlainFid &fid, FileAttr *attr,
                               bool skipCache) {
  TESK_TRACE(Client, Debug, ">Getattr: fid %llu.%llu.%llu", U(fid.cid), U(fid.cinum),
             U(fid.uniq));
  if (!skipCache) {
    bool hit = false;
    // A zero status alone does not mean the attributes were found. Only a status of 0 together
    // with `hit` ends here; otherwise the server is asked.
    if (inodes_->Fill(fid, attr, false, &hit) == 0 && hit) {
      TESK_TRACE(Client, Debug, ">Getattr: attributes filled from cache");
      return 0;
    }
  }
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  TESK_TRACE(Client, Debug, "<DoGetAttr: fid %llu.%llu.%llu", U(fid.cid), U(fid.cinum),
             U(fid.uniq));
  const int err = CallAs(who, kGetattrProc, "GetattrProc", request.node(), &request,
                         request.mutable_creds(), &reply, ReplyStatusOf<fs::GetattrResponse>,
                         [&](RequestLineUse use) {
                           TESK_REQUEST_LINE(use, "GetattrProc fid %llu.%llu.%llu", U(fid.cid),
                                             U(fid.cinum), U(fid.uniq));
                         });
  if (err == 0) {
    TESK_TRACE(Client, Debug, "mtime = %llu",
               static_cast<unsigned long long>(reply.attr().mtime().seconds()));
  }
  TESK_TRACE(Client, Debug, "<Exit DoGetAttr: fid %llu.%llu.%llu err %d", U(fid.cid),
             U(fid.cinum), U(fid.uniq), err);
  if (err != 0) return err;
  FileAttr fresh;
  AttrMsgToFileAttr(reply.attr(), &fresh);
  // Set after the conversion, so the fid asked for replaces whatever the conversion left. For a
  // request for 2050.40.0 answered with num34 of 77, the result carries 2050.40.77.
  fresh.fid = fid;
  // A fid asked without its uniquifier gets the server's.
  if (fid.uniq == 0 && reply.attr().has_num34()) fresh.fid.uniq = reply.attr().num34();
  if (attr != nullptr) *attr = fresh;
  // Uses fresh.fid, not `fid`, so that the entry is stored under the completed uniquifier.
  inodes_->CreateOrUpdate(fresh.fid, &fresh, nullptr, false, true, true, nullptr, false);
  return 0;
}

// Turns the present fields of `change` into one request, sends it as the calling thread's user,
// and then brings the inode table up to date from the attributes in the reply.
int NamespaceClient::Setattr(const PlainFid &fid, const SetattrChange &change, bool flag7,
                             FileAttr *out, bool flushWhenNoSize) {
  // Optional fields count by presence, not value: a mode of 0 or compress set to false is still a
  // change. A new SetattrChange field must be added here too, or a change holding only that field
  // would return without reaching the server.
  const bool any = change.mode || change.uid || change.gid || change.size || change.mtimeMs ||
                   change.atimeMs || change.compositePolicyId || change.compress ||
                   change.chunkSize || change.compressionType || change.wireSecure ||
                   change.diskFlush || change.carriedFlag || change.ctimeNow || change.mtimeNow;
  // With nothing to change, no setattr is sent and no writes are flushed. `out` is then answered
  // by Getattr, which may use the inode table.
  if (!any) return out != nullptr ? Getattr(fid, out) : 0;
  fs::SetattrRequest request;
  fs::SetattrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  fs::SetattrMsg *sattr = request.mutable_sattr();
  // The mask only feeds the request line and the trace. What the server applies is decided by the
  // fields set in `sattr`, so each block below must do both.
  uint32_t mask = 0;
  if (change.size) {
    // Buffered writes reach the server before the size changes; the cached
    // size follows only once the server has applied it.
    inodes_->FlushInodeWrites(fid);
    FillTruncateSetattr(*change.size, sattr);
    request.set_flag7(flag7);
    mask |= kSetSize;
  } else if (flushWhenNoSize) {
    inodes_->FlushInodeWrites(fid);
  }
  if (change.mode) {
    sattr->set_mode(*change.mode);
    mask |= kSetMode;
  }
  if (change.uid) {
    sattr->set_uid(*change.uid);
    mask |= kSetUid;
  }
  if (change.gid) {
    sattr->set_gid(*change.gid);
    mask |= kSetGid;
  }
  // An explicit time wins: when both mtimeMs and mtimeNow are given, mtimeNow is not sent.
  if (change.mtimeMs) {
    MillisToFileTime(static_cast<uint64_t>(*change.mtimeMs), sattr->mutable_mtime());
    mask |= kSetMtime;
  } else if (change.mtimeNow) {
    sattr->set_mtimenow(true);
    mask |= kSetMtimeNow;
  }
  if (change.atimeMs) {
    MillisToFileTime(static_cast<uint64_t>(*change.atimeMs), sattr->mutable_atime());
    mask |= kSetAtime;
  }
  // A policy id of 0 is a value to send, meaning no policies. Leaving the optional empty is what
  // keeps the current ones.
  if (change.compositePolicyId) {
    sattr->set_num31(*change.compositePolicyId);
    mask |= kSetCompositePolicy;
  }
  if (change.compress) {
    sattr->set_flag12(*change.compress);
    mask |= kSetCompress;
  }
  if (change.chunkSize) {
    sattr->set_num14(*change.chunkSize);
    mask |= kSetChunkSize;
  }
  if (change.compressionType) {
    sattr->set_num21(*change.compressionType);
    mask |= kSetCompressionType;
  }
  if (change.wireSecure) {
    sattr->set_flag24(*change.wireSecure);
    mask |= kSetWireSecure;
  }
  if (change.diskFlush) {
    sattr->set_flag30(*change.diskFlush);
    mask |= kSetDiskFlush;
  }
  if (change.carriedFlag) {
    sattr->set_flag28(*change.carriedFlag);
    mask |= kSetCarriedFlag;
  }
  if (change.ctimeNow) {
    sattr->set_ctimenow(true);
    mask |= kSetCtimeNow;
  }
  request.set_flag3(true);
  // Chosen on every try: a reply policy that stops the privileged
  // procedure makes the next try a plain setattr.
  const auto procedureOfTry = [this]() -> FennClient::TryProcedure {
    if (client_->switches().useSuProcs) return {kSetattrSUProc, "SetattrSUProc"};
    return {kSetattrProc, "SetattrProc"};
  };
  const int err = client_->CallFileServerAs(
      nullptr, procedureOfTry, request.node(), true, false, &request, request.mutable_creds(),
      &reply, ReplyStatusOf<fs::SetattrResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "Setattr(SU)Proc fid %llu.%llu.%llu fattr mask %d", U(fid.cid),
                          U(fid.cinum), U(fid.uniq), static_cast<int>(mask));
      });
  TESK_TRACE(Client, Debug, "<SetAttr: mask %d err %d ", static_cast<int>(mask), err);
  // Returning here leaves the table's sizes and attributes as they were, since the update steps
  // all come after a successful reply.
  if (err != 0) {
    TESK_TRACE(Client, Error, "Setattr failed, error %s(%lld), Fid %llu.%llu.%llu",
               ApiCommonErrorString(err), static_cast<long long>(err), U(fid.cid), U(fid.cinum),
               U(fid.uniq));
    return err;
  }
  // A success without the new attributes is no answer the caches can take.
  if (!reply.has_attr()) return EINVAL;
  // A size takes precedence, so a change of size and mode together notes only the new size.
  // Truncating to 0 also lands here, because the optional is present. A change of only mode, uid
  // or gid is noted without a size, and other changes are not noted.
  if (change.size) {
    inodes_->NoteSizeChange(fid, *change.size);
  } else if (change.mode || change.uid || change.gid) {
    inodes_->NoteSizeChange(fid, std::nullopt);
  }
  // The table takes the wire message directly here, where GetattrAs hands it a converted FileAttr;
  // the unused one of the two is null.
  inodes_->CreateOrUpdate(fid, nullptr, &reply.attr(), false, true, true, nullptr, false);
  // Only a size change drops the chunk fids remembered for the file; other changes keep them.
  if (change.size) inodes_->ForgetChunkFids(fid);
  if (out != nullptr) {
    AttrMsgToFileAttr(reply.attr(), out);
    out->fid = fid;
  }
  TESK_TRACE(Client, Debug, "Setattr: exit %lld", 0LL);
  return 0;
}

// Neither reads nor updates the inode table, so attributes cached there stay as they are. *size is
// written only on success.
int NamespaceClient::GetFileSize(const PlainFid &fid, uint64_t *size) {
  TESK_TRACE(Client, Debug, ">GetFileSize: fid %llu.%llu.%llu", U(fid.cid), U(fid.cinum),
             U(fid.uniq));
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  ToFidMsg(fid, request.mutable_node());
  const int err = client_->CallFileServer(
      "GetattrProc", kGetattrProc, request.node(), false, false, &request,
      request.mutable_creds(), &reply, ReplyStatusOf<fs::GetattrResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "GetattrProc fid %llu.%llu.%llu GetFileSize", U(fid.cid),
                          U(fid.cinum), U(fid.uniq));
      });
  if (err == 0) *size = reply.attr().filesize();
  return err;
}

// The bits are signed in this interface and unsigned on the wire, hence the casts both ways.
// *granted is written only on success.
int NamespaceClient::GetUserPermission(const PlainFid &fid, int32_t requested, int32_t *granted) {
  TESK_TRACE(Client, Debug, "GetUserPermission: enter %llu.%llu.%llu with access bits %lld",
             U(fid.cid), U(fid.cinum), U(fid.uniq), static_cast<long long>(requested));
  fs::PermissionRequest request;
  fs::PermissionResponse reply;
  ToFidMsg(fid, request.mutable_fid());
  request.set_accessbits(static_cast<uint32_t>(requested));
  const int err = client_->CallFileServer("PermissionProc", kPermissionProc, request.fid(), false,
                                          false, &request, request.mutable_creds(), &reply,
                                          ReplyStatusOf<fs::PermissionResponse>);
  if (err != 0) {
    TESK_TRACE(Client, Error, "PermissionProc failed, error %s(%lld), Fid %llu.%llu.%llu",
               ApiCommonErrorString(err), static_cast<long long>(err), U(fid.cid), U(fid.cinum),
               U(fid.uniq));
    return err;
  }
  *granted = static_cast<int32_t>(reply.accessbits());
  TESK_TRACE(Client, Debug, "PermissionProc: exit accessBitsOut %d%lld", *granted, 0LL);
  return 0;
}

// Compares for equality, not for a subset. Asking for 5 (read and modify) and getting 1 gives
// EACCES; getting 5 gives 0. An error from the call itself is passed on unchanged.
int NamespaceClient::CheckAccess(const PlainFid &fid, int32_t requested) {
  int32_t granted = 0;
  if (const int err = GetUserPermission(fid, requested, &granted)) return err;
  return granted == requested ? 0 : EACCES;
}

void NamespaceClient::ForgetPath(std::string_view path) {
  // The added slash keeps siblings out of the match: forgetting /a/b covers /a/b/c but not /a/bc.
  const std::string below = std::string(path) + "/";
  // The view points into `below`, which must therefore be a named string that lives through the
  // call, not a temporary.
  const std::string_view prefixes[] = {below};
  caches_.fidCache().InvalidatePaths(prefixes, 1);
  // The prefix with its slash does not match `path` itself, so its own entry is removed
  // separately.
  caches_.DeleteFidCacheEntry(path, nullptr);
}

int NamespaceClient::GetMountPath(const PlainFid &fid, const char *userName, bool useCaches,
                                  bool cachedOnly, std::string *path) {
  fs::CredentialsMsg creds;
  // These credentials are not sent; filling them is the check. It comes before the caches because
  // a cached answer needs no request, and a user who cannot be resolved or acted for would
  // otherwise still get a path.
  if (const int err = client_->AddCredentials(&creds, userName, nullptr, nullptr)) return err;
  MountSource source(this, userName);
  return caches_.GetMountPath(fid, &source, useCaches, cachedOnly, path);
}

}  // namespace tesk
