#include "platform/compression/work_area.h"

#include <new>

#include "platform/thread_local_store.h"

namespace tesk {
namespace {

void DestroyWorkArea(void *payload) {
  static_cast<CompressionWorkArea *>(payload)->~CompressionWorkArea();
}

}  // namespace

// Each thread's work area lives in a thread-local store, so it is freed when
// the thread ends (or detaches from the library on Windows).
CompressionWorkArea *GetCompressionWorkArea() {
  static ThreadLocalStore *store = new ThreadLocalStore(DestroyWorkArea);
  void *payload = store->GetLocal();
  if (payload == nullptr) {
    payload = createLocalStore(store, sizeof(CompressionWorkArea));
    if (payload == nullptr) return nullptr;
    new (payload) CompressionWorkArea;
  }
  return static_cast<CompressionWorkArea *>(payload);
}

}  // namespace tesk
