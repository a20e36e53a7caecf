// The asynchronous API's client over a file-system client: file-server
// calls find their servers through the client's location seam and are
// judged by the client's reply policy, whose back-offs become timers on
// the call's dispatcher slot instead of sleeps there; location-server
// calls go through the client's container location cache (none in direct
// mode: such calls find no binding); credentials, permissions, the inode
// table and the fid-path cache are those of the client's namespace
// operations.
#pragma once

#include <memory>

#include "async/async_client.h"
#include "async/steps/grix_comm.h"
#include "async/steps/krell_comm.h"

namespace tesk {

class FennClient;
class FidMap;
class NamespaceClient;

class FennAsyncClient : public AsyncClient, private KrellRoute {
 public:
  // None is owned; all must outlive this object. `fid_map` (may be null)
  // is the client's map of chunk ids, shared with its synchronous reads
  // and writes. `names` may be null for a client that only reads and
  // writes data: it then has no inode table and no namespace calls.
  FennAsyncClient(FennClient *client, NamespaceClient *names, FidMap *fid_map = nullptr);
  ~FennAsyncClient() override;
  FennAsyncClient(const FennAsyncClient &) = delete;
  FennAsyncClient &operator=(const FennAsyncClient &) = delete;

  FennClient *client() const { return client_; }

  KrellRoute *krell_route() override { return this; }
  GrixRoute *grix_route() override { return grix_.get(); }
  int AddCredentials(fs::CredentialsMsg *creds) override;
  int GetUserPermission(const fs::FidMsg &fid, uint32_t mask, uint32_t *granted) override;
  InodeTable *inode_table() override;
  FidMap *fid_map() override { return fid_map_; }
  int InitClientThreadPools() override;
  int Lookupfid(const char *path, bool follow, bool skipCaches, bool abortAtS3Bucket,
                const fs::CredentialsMsg *creds, fs::FidMsg *fid, FileAttr *attr,
                std::string *text) override;
  int CreateFile(const char *path, uint32_t mode) override;
  int OpenPath(const char *path, int open_type, Inode **inode, fs::FidMsg *fid) override;
  int GetPathFromFid(const fs::FidMsg &fid, char *path) override;
  // Object-store administration of the file-system client. For a bucket:
  // `bucket_text` the parent path (empty: asked of the location server),
  // `name` the bucket, `second` the domain, `third` the account name,
  // `value1` the account id, `value2` the WORM flag, `pointer1` the
  // owner's uid carried as a pointer-sized value, `pointer2` null or a
  // bool saying whether the bucket is inline erasure coded. For an account:
  // `name` the domain, `second` the account. For a bucket removal: `name`
  // the bucket, `second` the domain.
  int CreateS3Account(const char *name, const char *second,
                      const fs::S3AccountProperties &properties, char *scratch,
                      size_t scratch_size, char *error_text) override;
  int CreateS3Bucket(const char *bucket_text, const char *name, const char *second,
                     const char *third, int32_t value1, int32_t value2, void *pointer1,
                     void *pointer2, char *scratch, size_t scratch_size,
                     char *error_text) override;
  int DeleteS3Account(const char *name, const char *second, char *scratch, size_t scratch_size,
                      char *error_text) override;
  int RemoveS3Bucket(const char *name, const char *second, char *error_text) override;
  void PeriodicCheck() override;
  void SetRdmaAllowed(bool allowed) override;
  void InvalidateDirCaches(const char *name, const char *dir_path, size_t path_length,
                           const fs::FidMsg &dir, const fs::FidMsg &parent) override;

 private:
  // KrellRoute.
  RpcBinding *GetBinding(uint32_t cid, bool is_update, int32_t *bind_tries,
                         int32_t *error) override;
  bool hard_mount() override;
  int HandleKrellRpcResult(uint16_t program, uint16_t procedure, RpcBinding *binding,
                           int32_t bind_tries, const fs::FidMsg &fid, int32_t result,
                           int32_t status, bool is_update, int32_t *tries, int32_t *uncounted,
                           int32_t max_tries, bool fail_fast, int32_t *delay_ms) override;
  // Typed tries go through the client's file-server call context, judged by
  // its classification without sleeping.
  void StartTypedTry(KrellCall *call) override;
  void JudgeTypedTry(KrellCall *call, int32_t result) override;
  void CountCall(uint16_t program, uint16_t procedure, int delta) override;
  void ForgetFidPath(const fs::FidMsg &fid) override;
  // Program 32: this node at `port`, authenticated with the file-server
  // utility key; program 39: this node at one of its ports 5660-5691.
  RpcBinding *GetLocalServiceBinding(uint16_t program, uint16_t port, int32_t *error) override;

  FennClient *client_;
  NamespaceClient *names_;
  FidMap *fid_map_;
  std::unique_ptr<GrixRoute> grix_;
};

}  // namespace tesk
