// The roads every object-store step shares: the location server's
// request sender, the caller's credentials, and tables made and found by
// path.
#include "admin/object_store_admin.h"

#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "table/admin/api_common_admin.h"

namespace tesk {

namespace {
constexpr int32_t kTableMode = 0644;
constexpr int kNoCreationFlag = -1;
}  // namespace

int ObjectStoreAdmin::SendToGrix(uint16_t program, uint16_t procedure,
                                 const google::protobuf::MessageLite &request,
                                 google::protobuf::MessageLite *reply, bool retryInPlace,
                                 StatusOf statusOf) {
  auto *cache = dynamic_cast<CidCacheLocations *>(client_->locations());
  if (cache == nullptr) return ClientLocations::kNoLocationServer;
  return cache->cache().SendReqToGrixWithErrorHandling(program, procedure, request, reply,
                                                       retryInPlace, nullptr, statusOf);
}

int ObjectStoreAdmin::AddCredentials(fs::CredentialsMsg *creds) {
  return client_->AddCredentials(creds, nullptr, nullptr, nullptr);
}

int ObjectStoreAdmin::LookupPath(const std::string &path, PlainFid *fid) {
  std::string trail;
  return ops_->Lookupfid(path, fid, nullptr, true, nullptr, &trail);
}

int ObjectStoreAdmin::CreateTableAtPath(const std::string &path, const fs::TableAttr *attr,
                                        PlainFid *fid) {
  const std::string &owner = client_->userName();
  const fs::TableAces noAces;
  return apiCommonCreateTable(client_, ops_, path, fid, owner.empty() ? nullptr : owner.c_str(),
                              kTableMode, attr, &noAces, nullptr, kNoCreationFlag, nullptr);
}

}  // namespace tesk
