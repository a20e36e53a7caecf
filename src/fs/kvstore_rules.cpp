#include "fs/kvstore_rules.h"

namespace tesk {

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
