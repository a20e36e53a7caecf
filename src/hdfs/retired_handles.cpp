#include "hdfs/retired_handles.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace tesk {
namespace {

constexpr size_t kKept = 1024;

template <typename Handle>
class RetiredHandles {
 public:
  void Retire(Handle *handle) {
    Handle *expired = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retired_.push_back(handle);
      if (retired_.size() > kKept) {
        expired = retired_.front();
        retired_.pop_front();
      }
    }
    delete expired;
  }

 private:
  std::mutex mutex_;
  std::deque<Handle *> retired_;
};

// Never destroyed: handles may be given back while the process exits.
template <typename Handle>
RetiredHandles<Handle> &Retired() {
  static auto *handles = new RetiredHandles<Handle>;
  return *handles;
}

}  // namespace

void RetireFileHandle(hdfsFile file) {
  *file = hdfsFile_internal{};
  Retired<hdfsFile_internal>().Retire(file);
}

void RetireFsHandle(hdfsFS fs) {
  delete[] fs->gids;
  delete[] fs->credBytes;
  *fs = hdfs_internal{};
  Retired<hdfs_internal>().Retire(fs);
}

}  // namespace tesk
