// The file-system client's object-store entry points.
#include "admin/object_store_admin.h"
#include "fs/client/fenn_client.h"

namespace tesk {

// Each of these entry points builds an ObjectStoreAdmin for the length of one call, so that object
// carries nothing over to the next. It is given the address of `ops`, which must stay alive until
// the call returns.
int FennClient::createS3Account(NamespaceClient &ops, const char *domain, const char *account,
                                const fs::S3AccountProperties &properties, char *cmd,
                                size_t cmdLength, char *errText) {
  return ObjectStoreAdmin(this, &ops).createS3Account(domain, account, properties, cmd,
                                                      cmdLength, errText);
}

int FennClient::DeleteS3Account(NamespaceClient &ops, const char *domain, const char *account,
                                char *cmd, size_t cmdLength, char *errText) {
  return ObjectStoreAdmin(this, &ops).DeleteS3Account(domain, account, cmd, cmdLength, errText);
}

// `ecChoice` is forwarded as a pointer, so null reaches the callee as null and stays distinct from
// a pointer to false.
int FennClient::createS3Bucket(NamespaceClient &ops, const char *parentPath, const char *bucket,
                               const char *domain, const char *account, int32_t accountId,
                               bool worm, uint64_t ownerUid, const bool *ecChoice, char *cmd,
                               size_t cmdLength, char *errText) {
  return ObjectStoreAdmin(this, &ops).createS3Bucket(parentPath, bucket, domain, account,
                                                     accountId, worm, ownerUid, ecChoice, cmd,
                                                     cmdLength, errText);
}

// Unlike the three calls above, this one takes no command buffer from its caller.
int FennClient::RemoveS3Bucket(NamespaceClient &ops, const char *bucket, const char *domain,
                               char *errText) {
  return ObjectStoreAdmin(this, &ops).RemoveS3Bucket(bucket, domain, errText);
}

}  // namespace tesk
