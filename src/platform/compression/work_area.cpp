#include "platform/compression/work_area.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace tesk {
namespace {

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;

void ReleaseWorkArea(void *block) { delete static_cast<CompressionWorkArea *>(block); }

void CreateKey() { pthread_key_create(&g_key, ReleaseWorkArea); }

}  // namespace

// Each thread's block is kept under a thread-specific key whose destructor
// frees it when the thread ends.
CompressionWorkArea *GetCompressionWorkArea() {
  pthread_once(&g_key_once, CreateKey);
  if (void *kept = pthread_getspecific(g_key)) return static_cast<CompressionWorkArea *>(kept);
  auto *area = new (std::nothrow) CompressionWorkArea;
  if (area == nullptr) return nullptr;
  const int result = pthread_setspecific(g_key, area);
  if (result != 0) {
    // The block still serves this call; nothing will free it.
    std::printf("pthread_setspecific failed %d, errno %d. Leaking memory", result, errno);
  }
  return area;
}

}  // namespace tesk
