#include "jni/kvstore/jni_kvstore_root.h"

#include <mutex>

#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

constexpr uint32_t kRootCinum = 16;
constexpr uint32_t kRootUniq = 2;

struct KvRoot {
  std::mutex mutex;
  bool set = false;
  PlainFid fid;
};
KvRoot &Root() {
  static KvRoot *root = new KvRoot();
  return *root;
}

}  // namespace

void SetKvStoreRoot(uint32_t cid) {
  KvRoot &root = Root();
  std::lock_guard<std::mutex> lock(root.mutex);
  if (!root.set) {
    root.fid = PlainFid{cid, kRootCinum, kRootUniq};
    root.set = true;
  }
}

bool KvStoreRoot(PlainFid *fid) {
  KvRoot &root = Root();
  std::lock_guard<std::mutex> lock(root.mutex);
  *fid = root.fid;
  return root.set;
}

bool KvPathStaysInRoot(const char *native, std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") {
      TESK_TRACE(JniCommon, Error, "%s failed, the path %s leaves the key-value root", native,
                 std::string(path));
      return false;
    }
    start = end + 1;
  }
  return true;
}

void SplitKvPath(std::string_view path, std::string *parent, std::string *name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    *parent = "/";
    *name = std::string(path);
    return;
  }
  *parent = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  *name = std::string(path.substr(slash + 1));
}

}  // namespace jni
}  // namespace tesk
