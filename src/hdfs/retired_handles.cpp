#include "hdfs/retired_handles.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace tesk {
namespace {

constexpr size_t kKept = 1024;

// A kept handle. The queue holds a type of this file rather than the C
// API's handle pointers: the standard library code made for it stays
// inside the library instead of being exported with the handles' types.
template <typename Handle>
struct Kept {
  Handle *handle;
};

template <typename Handle>
class RetiredHandles {
 public:
  void Retire(Handle *handle) {
    Handle *expired = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retired_.push_back(Kept<Handle>{handle});
      if (retired_.size() > kKept) {
        expired = retired_.front().handle;
        retired_.pop_front();
      }
    }
    delete expired;
  }

 private:
  std::mutex mutex_;
  std::deque<Kept<Handle>> retired_;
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
