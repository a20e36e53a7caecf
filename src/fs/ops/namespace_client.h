// The namespace operations of a file-system client: path walks, attributes,
// open, creation, links, removal, rename, listings and link reads. Every
// request goes through the client's call loop; the results keep the name
// caches and the inode table current. Every use of a per-user cache is
// scoped by the uid of the request's own credentials, so a fid one user
// resolved is never handed to another user without that user's own lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileserver.pb.h"
#include "fs/cache/client_name_caches.h"
#include "fs/client/request_line.h"
#include "fs/inode/inode_table.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class FennClient;

// Where volumes live: the location server's answers.
class VolumeLocator {
 public:
  virtual ~VolumeLocator() = default;
  // The container holding the root directory of volume `name`; *fromTable
  // tells whether the answer was one remembered from an earlier question.
  virtual int GetCidForVolume(const std::string &name, int linkType, uint32_t *cid,
                              bool *fromTable) = 0;
  // Where volume `volumeId` is mounted (see MountPathSource).
  virtual int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                                  bool *isClusterRoot) = 0;
  // Forgets what is known of volume `name`, so that the next question asks
  // the location server afresh.
  virtual void ResetVolumeNameEntry(const std::string &name) { (void)name; }
};

// The target of a volume-link entry of a listing.
struct VolLinkInfo {
  std::string name;
  int32_t linkType = 0;
  PlainFid linkFid;  // the link's own fid
};

// One entry of a directory listing.
struct DirEntry {
  FileAttr attr;  // name, fid and (when the server sent them) attributes
  uint64_t cookie = 0;
  std::optional<VolLinkInfo> volLink;
};

// How a failed walk ended, for callers that create what is missing.
struct WalkTrace {
  PlainFid lastFound;                 // deepest directory reached
  std::vector<std::string> missing;   // components not resolved below it
  int walkStatus = 0;
};

// On whose behalf a walk runs and where it stops. With neither a user name
// nor credentials the walk acts for the calling thread's user; given
// credentials travel as they are (their uid scopes the caches) once the
// client may act for their user.
struct WalkOptions {
  const char *userName = nullptr;
  const fs::CredentialsMsg *creds = nullptr;
  // The server is asked to stop at an object-store bucket: the walk then
  // ends with 40002, the bucket's fid and the path below it as the trail.
  bool abortAtS3Bucket = false;
};

// Changes a Setattr applies; unset fields are left alone.
struct SetattrChange {
  std::optional<uint32_t> mode, uid, gid;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtimeMs, atimeMs;
  std::optional<uint32_t> compositePolicyId;  // the file's security policies (0: none)
  // Data layout and handling of the file's (or new entries') data.
  std::optional<bool> compress;
  std::optional<uint64_t> chunkSize;        // bytes
  std::optional<uint32_t> compressionType;  // 0 default, 1 LZF, 2 LZ4, 3 zlib
  std::optional<bool> wireSecure, diskFlush;
  std::optional<bool> carriedFlag;  // a flag the server keeps for the file
  bool ctimeNow = false;            // the change time becomes the server's now
  bool mtimeNow = false;  // the modification time becomes the server's now (not with mtimeMs)
};

struct MkdirOptions {
  uint32_t mode = 0755;
  std::optional<bool> compress;
  std::optional<uint64_t> chunkSize;
  bool bucketDir = false;  // the directory of an object-store bucket
};

struct ReaddirplusOptions {
  bool wantVolLinkInfo = false;
  bool flag8 = false;
  bool skipFidCache = true;
  bool callerPaging = false;
  uint64_t startCookie = 0;
  uint32_t pageSize = 0;
  bool flag3 = true;
  uint32_t maxEntries = 0;
};

// Path limits: a path fits 4096 bytes with its NUL.
constexpr size_t kMaxPathBytes = 4095;
// Consecutive listing pages that are neither the end nor carry an entry
// before a listing gives up with EIO.
constexpr int kMaxEmptyListingPages = 4;

class NamespaceClient {
 public:
  // `inodes` null: the object keeps its own table.
  NamespaceClient(FennClient *client, VolumeLocator *volumes, InodeTable *inodes = nullptr,
                  const ClientNameCaches::Options &cacheOptions = {});
  ~NamespaceClient();
  NamespaceClient(const NamespaceClient &) = delete;
  NamespaceClient &operator=(const NamespaceClient &) = delete;

  FennClient *client() const { return client_; }
  ClientNameCaches &caches() { return caches_; }
  InodeTable &inodes() { return *inodes_; }
  PlainFid RootFid() const;

  // -- path walk --
  // `path` from `start` (null: the cluster root). 0, 136 with `*trail` the
  // path inside another cluster, 114 after 32 symbolic or volume links,
  // 36 for a path over kMaxPathBytes, or the server's error.
  int Lookupfid(std::string_view path, PlainFid *fid, FileAttr *attr, bool follow,
                const PlainFid *start, std::string *trail, bool *fromCache = nullptr,
                bool skipCaches = false, WalkTrace *walkTrace = nullptr);

  // The same walk on behalf of the user `userName`: the requests carry that
  // user's credentials and the caches are scoped by that user's uid. 22
  // when the name cannot be resolved, 13 when the client may not act for
  // that user.
  int LookupfidAs(const char *userName, std::string_view path, PlainFid *fid, FileAttr *attr,
                  bool follow, const PlainFid *start, std::string *trail,
                  bool *fromCache = nullptr, bool skipCaches = false);
  // The walk with every choice of WalkOptions.
  int LookupfidWith(const WalkOptions &options, std::string_view path, PlainFid *fid,
                    FileAttr *attr, bool follow, const PlainFid *start, std::string *trail,
                    bool *fromCache = nullptr, bool skipCaches = false);
  // The fid the path cache holds for `path` and user `userName` (null: the
  // calling thread's user, else the client's); false on a miss, and when
  // the name does not resolve.
  bool GetFidFromCache(std::string_view path, PlainFid *fid, const char *userName);

  // -- attributes --
  int Getattr(const PlainFid &fid, FileAttr *attr, bool skipCache = false);
  // `flag7` is sent with a new size; `flushWhenNoSize` flushes the file's
  // buffered writes before a change that sets no size (a size always
  // flushes them).
  int Setattr(const PlainFid &fid, const SetattrChange &change, bool flag7, FileAttr *out,
              bool flushWhenNoSize);
  // The size from the server, never from the caches.
  int GetFileSize(const PlainFid &fid, uint64_t *size);
  // The access bits (1 read, 2 lookup, 4 modify, 8 extend, 16 delete, 32
  // execute) the caller holds of those requested; CheckAccess is 13 unless
  // exactly the requested ones.
  int GetUserPermission(const PlainFid &fid, int32_t requested, int32_t *granted);
  int CheckAccess(const PlainFid &fid, int32_t requested);

  // -- open: a referenced inode, or null with *err set --
  Inode *Open(std::string_view path, int *err, bool checkType, std::string *trail,
              const PlainFid *start);
  Inode *OpenWithFid(const PlainFid &fid, int *err, bool checkType);
  // `name` under `parent` (a final symbolic link is not followed; regular
  // files only), after the caller's known servers of the parent's
  // container (`count` pairs of `addresses` and `ports`, either may be
  // null) are handed to the location cache.
  Inode *OpenFid(const PlainFid &parent, const std::string &name, const IpAddr *addresses,
                 const uint16_t *ports, int count, int *err);
  // `fid` with the caller's chunk and file sizes and no server exchange; a
  // fid already open keeps the attributes it has.
  Inode *OpenFidWithParams(const PlainFid &fid, const IpAddr *addresses, const uint16_t *ports,
                           int count, uint64_t chunkSize, uint64_t fileSize, int *err);
  void AddEntriesForCid(uint32_t cid, const IpAddr *addresses, const uint16_t *ports, int count,
                        const char *callerName);

  // -- containers --
  // The root fid of the container of `fid->cid`, which replaces `*fid`.
  int GetRoot(PlainFid *fid);
  // One page of the inodes of container `cid` (snapshot `snapCid`); the
  // caller pages with the returned cookie while `*more` is true.
  int GetInodeAttributes(uint32_t cid, uint32_t snapCid, fs::InodeIteratorCookie *cookie,
                         bool *more, fs::InodeListMsg *list);

  // -- creation --
  Inode *Create(const PlainFid &parent, const std::string &name, uint32_t mode,
                std::optional<uint64_t> chunkSize, const char *path, int *err, FileAttr *outAttr,
                uint64_t *chunkSizeOut);
  // A device node, pipe or socket: never an inode; 0 or the error.
  int CreateDevice(const PlainFid &parent, const std::string &name, uint32_t mode,
                   fs::FileSubType subtype, int32_t major, int32_t minor, const char *path,
                   FileAttr *outAttr);
  // Unnamed files that remove themselves unless confirmed. `creds` must
  // carry a group id; it is sent as it is.
  int CreateDanglingWithTimeout(uint32_t cid, const PlainFid *parent, fs::FileSubType subtype,
                                uint64_t chunkSize, const fs::CredentialsMsg &creds,
                                PlainFid *newFid);
  int CreateDanglingFile(uint32_t cid, uint64_t chunkSize, PlainFid *newFid);
  int CreateConfirm(const PlainFid &fid);
  int DeleteDangling(const PlainFid &fid, uint64_t minSnapId);
  int Mkdir(const PlainFid &parent, const std::string &name, const MkdirOptions &options,
            PlainFid *outFid, std::string *trail, uint64_t *chunkSizeOut, FileAttr *outAttr);
  int TraverseAndCreateDirs(const std::string &parentName, const char *childName,
                            std::string *trail, const MkdirOptions &options, PlainFid *outFid,
                            bool createParents, uint64_t *chunkSizeOut,
                            const PlainFid *walkStart);

  // -- links --
  int CreateSymlink(const PlainFid &parent, const std::string &target, const std::string &name,
                    PlainFid *outFid, FileAttr *outAttr);
  int Hardlink(const PlainFid &source, const PlainFid &targetDir, const std::string &name,
               FileAttr *outAttr);
  int Readlink(const PlainFid &fid, char *buffer, int32_t bufferSize);

  // -- removal and rename --
  int Unlink(const PlainFid &parent, const std::string &name);
  int Rmdir(const PlainFid &parent, const std::string &name);
  int Rmdirs(const PlainFid &parent, const char *name);
  int Rmdirsbatched(const PlainFid &parent, const char *name);
  int Rename(const PlainFid &srcParent, const PlainFid &dstParent, const std::string &srcName,
             const std::string &dstName);
  // Hidden names of removed open files. No folder of phantom files is kept
  // (129); a removed open file is renamed in its own directory instead.
  int GetPhantomFilesDir(const PlainFid &file, PlainFid *dir);
  // `name` in `dir` becomes ".fuse<name>.<inode number>.<uniquifier>" of
  // `file`; `*outDir` is `dir`. 22 for an empty name.
  int RenameToPhantom(const PlainFid &dir, const PlainFid &file, const std::string &name,
                      PlainFid *outDir);
  // `name` in `dir` becomes ".fuse<name>". 22 for an empty name.
  int RenameToFuseName(const PlainFid &dir, const std::string &name);

  // -- listings; entries are appended to `out` --
  int Readdirplus(const PlainFid &dir, const char *dirPath, std::vector<DirEntry> *out,
                  const ReaddirplusOptions &options, bool *eodOut);
  int Readdirlite(const PlainFid &dir, const char *dirPath, std::vector<DirEntry> *out,
                  bool flag8, int32_t count, uint64_t startCookie, bool flag3, bool flag10,
                  bool flag11, bool *eodOut);

  // What the front ends do after a name changed by path: `path` and every
  // path below it leave the path cache, and its chain the dirent cache.
  void ForgetPath(std::string_view path);

  // -- full path of a fid --
  // Asked as `userName` (null: the calling thread's user); a name that
  // does not resolve is 22.
  int GetMountPath(const PlainFid &fid, const char *userName, bool useCaches, bool cachedOnly,
                   std::string *path);

 private:
  class Walk;
  class MountSource;
  class TableHooks;

  int LookupfidFor(const WalkOptions &options, std::string_view path, PlainFid *fid,
                   FileAttr *attr, bool follow, const PlainFid *start, std::string *trail,
                   bool *fromCache, bool skipCaches, WalkTrace *walkTrace);
  // The walk of LookupfidFor, with one trailing '/' ignored.
  int WalkPath(const WalkOptions &options, std::string_view path, PlainFid *fid,
               FileAttr *attr, bool follow, const PlainFid *start, std::string *trail,
               bool *fromCache, bool skipCaches, WalkTrace *walkTrace);
  int GetattrAs(const WalkOptions &who, const PlainFid &fid, FileAttr *attr, bool skipCache);
  int ReadlinkAs(const WalkOptions &who, const PlainFid &fid, char *buffer, int32_t bufferSize);
  // One file-server call for `who`: its credentials, when given, replace
  // those the call loop would fill in `creds`.
  int CallAs(const WalkOptions &who, uint16_t procedure, const char *name, const fs::FidMsg &fid,
             google::protobuf::MessageLite *request, fs::CredentialsMsg *creds,
             google::protobuf::MessageLite *reply,
             int (*statusOf)(const google::protobuf::MessageLite &),
             const RequestLine &requestLine = nullptr);
  // Fills `creds` (and the owner of `sattr`) with the caller's identity.
  int Credentials(fs::CredentialsMsg *creds, fs::SetattrMsg *sattr);
  // The uid that scopes the caches for the calling thread's requests.
  int RequestUid(uint32_t *uid);
  // The same for requests made on behalf of `who`.
  int RequestUidFor(const WalkOptions &who, uint32_t *uid);
  // The directory `name` under `parent` (`parent` itself without a name);
  // the failure line is that of the batched removal with `batched`.
  int DirectoryOf(const PlainFid &parent, const char *name, PlainFid *dir, bool batched);
  int RmdirsAt(const PlainFid &parent, const char *name, int depth);
  int RmdirsBatchedAt(const PlainFid &parent, const char *name, int depth);
  int ListPage(const PlainFid &dir, const char *dirPath, fs::ReaddirRequest *request,
               fs::ReaddirResponse *reply);

  FennClient *client_;
  VolumeLocator *volumes_;
  std::unique_ptr<InodeTableHooks> hooks_;
  std::unique_ptr<InodeTable> ownInodes_;
  InodeTable *inodes_;
  ClientNameCaches caches_;
};

// The status of a parsed file-server reply (field 1).
template <typename Reply>
int ReplyStatusOf(const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

}  // namespace tesk
