// The natives of com.tesk.fs.jni.Page: 8 KiB page memory as direct byte
// buffers, from the Java page pool or the I/O buffer cache.
//
// Every buffer handed out is remembered with where it came from. A
// release gives back only a buffer handed out here and not yet given
// back (a foreign or twice-released buffer is left alone) and clears the
// page's bbuf when it is that buffer. All page memory of this build is
// heap memory of the buffer cache (there is no shared page region), so
// the release flags decide between the pool's free list and the cache.
#include "com_tesk_fs_jni_Page.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "fs/data/io_buffers.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_support.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

class JavaPagePool {
 public:
  static JavaPagePool &Instance() {
    static JavaPagePool *pool = new JavaPagePool();
    return *pool;
  }

  // A page for Java: whether it came from the pool's free list.
  bool Take(bool fromPool, bool readAhead, void **page) {
    *page = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (fromPool && (!readAhead || readAheadPages_ > 0) && !free_.empty()) {
        *page = free_.back();
        free_.pop_back();
        if (readAhead) --readAheadPages_;
        handedOut_.insert(*page);
        return true;
      }
    }
    *page = AllocIoBuffer();
    std::lock_guard<std::mutex> guard(lock_);
    handedOut_.insert(*page);
    return false;
  }

  int32_t ReadAheadPagesAvailable() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int32_t>(readAheadPages_);
  }

  // False when `page` is not a page handed out and not yet given back.
  bool Give(void *page, bool toPool, bool readAhead) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (handedOut_.erase(page) == 0) return false;
      if (toPool) {
        free_.push_back(page);
        if (readAhead) ++readAheadPages_;
        return true;
      }
    }
    FreeIoBuffer(page);
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<void *> free_;
  int64_t readAheadPages_ = 0;
  std::unordered_set<void *> handedOut_;
};

}  // namespace

int32_t JavaReadAheadPagesAvailable() { return JavaPagePool::Instance().ReadAheadPagesAvailable(); }

}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesk_fs_jni_Page_allocateByteBuf(JNIEnv *env, jobject page,
                                                                    jint capacity,
                                                                    jboolean fromPool,
                                                                    jboolean readAhead) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI allocateByteBuf -- %lld",
             static_cast<long long>(capacity));
  JavaPage fields;
  JniReadPageObject(env, page, &fields);
  if (fields.buffer != nullptr) {
    env->DeleteLocalRef(fields.buffer);
    return JNI_FALSE;
  }
  void *memory = nullptr;
  const bool pooled = JavaPagePool::Instance().Take(fromPool != JNI_FALSE,
                                                    readAhead != JNI_FALSE, &memory);
  if (memory == nullptr) return JNI_FALSE;
  // The buffer never reaches past the one page of memory behind it.
  const jlong size = std::min<jlong>(std::max<jint>(capacity, 0), kDataPageSize);
  jobject buffer = env->NewDirectByteBuffer(memory, size);
  if (buffer == nullptr) {
    ClearPendingException(env);
    JavaPagePool::Instance().Give(memory, pooled, false);
    return JNI_FALSE;
  }
  JniSetPageBuffer(env, page, buffer);
  env->DeleteLocalRef(buffer);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI allocateByteBuf -- %lld",
             static_cast<long long>(size));
  return pooled ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_Page_releaseMemory(JNIEnv *env, jobject page,
                                                              jobject buffer, jboolean toPool,
                                                              jboolean readAhead) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI releaseMemory -- ");
  if (buffer != nullptr) {
    void *memory = env->GetDirectBufferAddress(buffer);
    if (memory != nullptr &&
        JavaPagePool::Instance().Give(memory, toPool != JNI_FALSE, readAhead != JNI_FALSE)) {
      JavaPage fields;
      JniReadPageObject(env, page, &fields);
      if (fields.buffer != nullptr) {
        if (env->IsSameObject(fields.buffer, buffer)) JniSetPageBuffer(env, page, nullptr);
        env->DeleteLocalRef(fields.buffer);
      }
    } else {
      TESK_TRACE(JniCommon, Error, "releaseMemory: %p is not a page buffer handed out", memory);
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI releaseMemory -- ");
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_Page_decompress(JNIEnv *, jobject) { return 0; }

}  // extern "C"
