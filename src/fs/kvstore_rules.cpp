#include "fs/kvstore_rules.h"

namespace tesk {

void FillKvInsert(const fs::FidMsg &store, const fs::KvStoreKey &key,
                  const std::string &value, const fs::CredentialsMsg &creds,
                  fs::KvStoreMultiopRequest *request) {
  request->Clear();
  fs::KvMutationMsg *mutation = request->add_kvmutations();
  mutation->set_isset(true);
  fs::KvSetMsg *set = mutation->mutable_kvsetmsg();
  *set->mutable_fid() = store;
  *set->mutable_key() = key;
  set->set_value(value);
  *request->mutable_creds() = creds;
}

void FillKvDelete(const fs::FidMsg &store, const fs::KvStoreKey &key,
                  const fs::CredentialsMsg &creds, fs::KvStoreMultiopRequest *request) {
  request->Clear();
  fs::KvMutationMsg *mutation = request->add_kvmutations();
  mutation->set_isset(false);
  fs::KvDeleteMsg *removal = mutation->mutable_kvdeletemsg();
  *removal->mutable_fid() = store;
  *removal->mutable_key() = key;
  *request->mutable_creds() = creds;
}

void FillKvScanRequest(const fs::FidMsg &store, const fs::KvStoreKey *startKey,
                       const fs::KvStoreKey *endKey, bool rangeScan, bool flag7,
                       const fs::CredentialsMsg &creds, fs::KvstoreScanRequest *request) {
  request->Clear();
  *request->mutable_fid() = store;
  if (startKey != nullptr) *request->mutable_startkey() = *startKey;
  if (endKey != nullptr) *request->mutable_endkey() = *endKey;
  *request->mutable_creds() = creds;
  if (rangeScan) {
    request->set_flag4(false);
    request->set_flag7(flag7);
    request->set_flag11(true);
  }
}

int AppendScanPage(const fs::KvstoreScanResponse &page, size_t limit,
                   fs::KvList *collected, bool *more) {
  *more = false;
  if (page.status() != 0 && page.status() != kScanPageCutShort) {
    return page.status();
  }
  const auto limitReached = [&] {
    return limit != 0 && size_t(collected->kvmsgs_size()) >= limit;
  };
  for (const fs::KvMsg &entry : page.kvmsgs()) {
    if (limitReached()) return 0;
    *collected->add_kvmsgs() = entry;
  }
  *more = page.hasmore() && page.has_cookie() && !limitReached();
  return 0;
}

size_t CopyInodeRecords(const fs::ContainerGetInodesResponse &reply,
                        fs::MiniInodeMsg *records, size_t room) {
  const size_t n = size_t(reply.inodes_size()) < room ? size_t(reply.inodes_size())
                                                      : room;
  for (size_t i = 0; i < n; ++i) records[i] = reply.inodes(int(i));
  return n;
}

}  // namespace tesk
