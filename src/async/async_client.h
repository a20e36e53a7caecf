// What the asynchronous API needs of a file-system client: its roads to
// the file servers and the location server, the caller's credentials, the
// permission check, its inode table and the start of its thread pools.
// The client handle the entry points take and AsyncInitClient hands out is
// an AsyncClient; the process's clients are found through the
// AsyncClientDirectory that the embedding library installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common.pb.h"
#include "fs/inode/file_attr.h"
#include "grixs3server.pb.h"
#include "security.pb.h"

namespace tesk {

class FidMap;
class GrixRoute;
class Inode;
class InodeTable;
class KrellRoute;

class AsyncClient {
 public:
  virtual ~AsyncClient() = default;
  virtual KrellRoute *krell_route() = 0;
  virtual GrixRoute *grix_route() = 0;
  // The calling thread's user: 0 or an error.
  virtual int AddCredentials(fs::CredentialsMsg *creds) = 0;
  // The access bits of `mask` that the caller holds on the file, in
  // *granted: 0 or an error.
  virtual int GetUserPermission(const fs::FidMsg &fid, uint32_t mask, uint32_t *granted) = 0;
  virtual InodeTable *inode_table() = 0;
  // The client's map from file offsets to chunk ids (null: none; each
  // operation then asks the file server).
  virtual FidMap *fid_map() { return nullptr; }
  // Starts the client's thread pools: 0 or an error.
  virtual int InitClientThreadPools() = 0;

  // Blocking calls, made on the asynchronous worker threads only. Default:
  // 38 (the client has no namespace operations).
  // Walks `path` from the cluster's root as the user of `creds` (null: the
  // calling thread's user), following a final symbolic link when `follow`,
  // past the client's caches when `skipCaches`, and stopping at an
  // object-store bucket when `abortAtS3Bucket`: 0 with *fid and *attr; 136
  // (a link into another cluster) or 40002 (a bucket) with the path left
  // to walk in *text, and for 40002 the bucket's id in *fid; or an error.
  virtual int Lookupfid(const char *path, bool follow, bool skipCaches, bool abortAtS3Bucket,
                        const fs::CredentialsMsg *creds, fs::FidMsg *fid, FileAttr *attr,
                        std::string *text);
  // Creates the regular file `path` with `mode`: 0, 17 when it exists, or
  // an error.
  virtual int CreateFile(const char *path, uint32_t mode);
  // Opens `path` for reading (open_type 1), writing (2) or both (3): 0 with
  // its inode, which holds one reference, and its id; or an error.
  virtual int OpenPath(const char *path, int open_type, Inode **inode, fs::FidMsg *fid);

  // The path of file `fid` into `path` (4096 bytes): 0 or an error.
  virtual int GetPathFromFid(const fs::FidMsg &fid, char *path);

  // Object-store administration: 0 or an error number, with at most 200
  // characters of message in `error_text` on failure. `scratch` is
  // working room of `scratch_size` bytes. Default: 38 (the client has no
  // object-store administration).
  virtual int CreateS3Account(const char *name, const char *second,
                              const fs::S3AccountProperties &properties, char *scratch,
                              size_t scratch_size, char *error_text);
  virtual int CreateS3Bucket(const char *bucket_text, const char *name, const char *second,
                             const char *third, int32_t value1, int32_t value2, void *pointer1,
                             void *pointer2, char *scratch, size_t scratch_size,
                             char *error_text);
  virtual int DeleteS3Account(const char *name, const char *second, char *scratch,
                              size_t scratch_size, char *error_text);
  virtual int RemoveS3Bucket(const char *name, const char *second, char *error_text);

  // The interfaces of the file servers of this node, as the client's
  // location cache knows them. Default: none.
  virtual void GetLocalFileServerInterfaces(fs::ListInterfaceInfo *list) { (void)list; }

  // Non-blocking housekeeping. Defaults: nothing to do.
  // The memory check the layer's periodic task runs (dispatcher slot 4).
  virtual void PeriodicCheck() {}
  virtual void SetRdmaAllowed(bool allowed) { (void)allowed; }
  // Forgets what the name caches hold of directory `dir_path` (its first
  // `path_length` characters) and of its table subdirectories "olt" and
  // "odt": by path, and as the entries (parent, name), (dir, "olt") and
  // (dir, "odt").
  virtual void InvalidateDirCaches(const char *name, const char *dir_path, size_t path_length,
                                   const fs::FidMsg &dir, const fs::FidMsg &parent) {
    (void)name, (void)dir_path, (void)path_length, (void)dir, (void)parent;
  }
};

class AsyncClientDirectory {
 public:
  virtual ~AsyncClientDirectory() = default;
  // The client of a cluster, or null with *error set.
  virtual AsyncClient *GetClientForAsyncApi(const char *cluster, bool object_store,
                                            int *error) = 0;
  // The default cluster's name ("" when there is none).
  virtual std::string DefaultClusterName() = 0;
  // The cluster a path names for an open without a client: a global
  // path's cluster (*is_global set), else the default cluster ("" when
  // there is none).
  virtual std::string ClusterNameFromPath(const std::string &path, bool *is_global) {
    (void)path;
    *is_global = false;
    return DefaultClusterName();
  }
};

// Installs the directory (null: none); not owned.
void SetAsyncClientDirectory(AsyncClientDirectory *directory);
AsyncClientDirectory *GetAsyncClientDirectory();

}  // namespace tesk
