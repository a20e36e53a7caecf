#include "tier/admin/direct_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs/client/user_lookup.h"
#include "fs/data/data_path.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/table_open.h"
#include "tier/tasks/tier_queries.h"

namespace tesk {

namespace {

// VCD map tables through the client's table layer.
class ClientVcdMapTables : public VcdMapTables {
 public:
  explicit ClientVcdMapTables(FennClient *client) : client_(client) {}
  int Open(const std::string &path, void **table) override {
    HdfsClient *parts = HdfsClientOf(client_);
    if (parts == nullptr) return kInvalid;
    int error = 0;
    Inode *inode = OpenTable(&parts->Ops(), path, &error, nullptr);
    *table = inode;
    return inode == nullptr ? error : 0;
  }
  void Reference(void *table) override {
    if (HdfsClient *parts = HdfsClientOf(client_)) {
      parts->Data().inodes().AddRef(static_cast<Inode *>(table));
    }
  }
  void Release(void *table) override {
    if (HdfsClient *parts = HdfsClientOf(client_)) {
      CloseTable(&parts->Ops(), static_cast<Inode *>(table));
    }
  }

 private:
  FennClient *client_;
};

}  // namespace

void StartDirectTieredRead(FennClient *client, const CloudSdkEntryPoints *sdk) {
  VolumeTierInfoCache *cache = GetVolumeTierInfoCache(client);
  if (cache == nullptr) return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  cache->SetOwningClient(client);
  cache->SetVcdMapTables(new ClientVcdMapTables(client));  // lives with the process
  if (sdk != nullptr) cache->SetCloudSdk(*sdk);
}

uint32_t ReadDaemonGroupId() {
  const char *home = getenv("TESK_HOME");
  char path[4096];
  snprintf(path, sizeof path, "%s%s", home != nullptr ? home : "/opt/tesk", "/conf/daemon.conf");
  FILE *file = fopen(path, "r");
  if (file == nullptr) return 0;
  char line[512];
  std::string group;
  while (fgets(line, sizeof line, file) != nullptr) {
    char *save = nullptr;
    const char *key = strtok_r(line, "=\n", &save);
    if (key == nullptr) continue;
    if (strcmp(key, "tesk.daemon.group") == 0) {
      const char *value = strtok_r(nullptr, "=\n", &save);
      if (value != nullptr) group = value;
      break;
    }
  }
  fclose(file);
  uint32_t gid = 0;
  GetGid(group.empty() ? nullptr : group.c_str(), &gid);
  return gid;
}

}  // namespace tesk
