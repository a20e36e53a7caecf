// What the asynchronous API needs of a file-system client: its roads to
// the file servers and the location server, the caller's credentials, the
// permission check, its inode table and the start of its thread pools.
// The client handle the entry points take and AsyncInitClient hands out is
// an AsyncClient; the process's clients are found through the
// AsyncClientDirectory that the embedding library installs.
#pragma once

#include <cstdint>
#include <string>

#include "common.pb.h"
#include "security.pb.h"

namespace tesk {

class GrixRoute;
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
  // Starts the client's thread pools: 0 or an error.
  virtual int InitClientThreadPools() = 0;
  // The memory check of the client's container location cache (the
  // layer's periodic task on slot 4); must not block.
  virtual void CheckMemoryUsage() {}
};

class AsyncClientDirectory {
 public:
  virtual ~AsyncClientDirectory() = default;
  // The client of a cluster, or null with *error set.
  virtual AsyncClient *GetClientForAsyncApi(const char *cluster, bool object_store,
                                            int *error) = 0;
  // The default cluster's name ("" when there is none).
  virtual std::string DefaultClusterName() = 0;
};

// Installs the directory (null: none); not owned.
void SetAsyncClientDirectory(AsyncClientDirectory *directory);
AsyncClientDirectory *GetAsyncClientDirectory();

}  // namespace tesk
