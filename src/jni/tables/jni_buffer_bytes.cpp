#include "jni/tables/jni_buffer_bytes.h"

#include <cstdint>

namespace tesk {
namespace jni {

void BufferBytes::UseKindOf(jobject buffer) {
  direct_ = env_->GetDirectBufferCapacity(buffer) >= 0;
}

bool BufferBytes::Key(jobject key, CondBytes *out, KeyShape *shape) {
  UseKindOf(key);
  if (direct_) {
    void *address = env_->GetDirectBufferAddress(key);
    const jlong capacity = env_->GetDirectBufferCapacity(key);
    shape->address = address;
    shape->capacity = static_cast<long long>(capacity);
    if (address == nullptr || capacity <= 0) return false;
    *out = CondBytes{static_cast<const uint8_t *>(address), static_cast<uint64_t>(capacity)};
    return true;
  }
  jsize backing = 0;
  const bool ok = Heap(key, out, &backing);
  shape->length = backing;
  return ok && backing > 0;
}

bool BufferBytes::Record(jobject buffer, CondBytes *out, jsize *backing) {
  *backing = 0;
  if (buffer == nullptr) {
    *out = CondBytes{};
    return true;
  }
  if (direct_) {
    void *address = env_->GetDirectBufferAddress(buffer);
    const jlong capacity = env_->GetDirectBufferCapacity(buffer);
    *out = CondBytes{static_cast<const uint8_t *>(address),
                     address != nullptr && capacity > 0 ? static_cast<uint64_t>(capacity) : 0};
    *backing = static_cast<jsize>(capacity);
    return true;
  }
  return Heap(buffer, out, backing) && *backing > 0;
}

jint BufferBytes::Int(jobject object, jmethodID method, bool *thrown) {
  const jint value = env_->CallIntMethod(object, method);
  if (env_->ExceptionCheck()) {
    env_->ExceptionClear();
    *thrown = true;
  }
  return value;
}

bool BufferBytes::Heap(jobject buffer, CondBytes *out, jsize *backing) {
  jclass cls = env_->GetObjectClass(buffer);
  jmethodID arrayOf = env_->GetMethodID(cls, "array", "()[B");
  jmethodID arrayOffset = env_->GetMethodID(cls, "arrayOffset", "()I");
  jmethodID position = env_->GetMethodID(cls, "position", "()I");
  jmethodID limit = env_->GetMethodID(cls, "limit", "()I");
  env_->DeleteLocalRef(cls);
  if (arrayOf == nullptr || arrayOffset == nullptr || position == nullptr || limit == nullptr) {
    env_->ExceptionClear();
    return false;
  }
  auto array = static_cast<jbyteArray>(env_->CallObjectMethod(buffer, arrayOf));
  if (env_->ExceptionCheck() || array == nullptr) {
    env_->ExceptionClear();
    return false;
  }
  bool thrown = false;
  const jint offset = Int(buffer, arrayOffset, &thrown);
  const jint start = Int(buffer, position, &thrown);
  const jint end = Int(buffer, limit, &thrown);
  *backing = env_->GetArrayLength(array);
  const bool fits = !thrown && offset >= 0 && start >= 0 && end >= start &&
                    static_cast<int64_t>(offset) + end <= *backing;
  if (fits) {
    copies_.emplace_back(static_cast<size_t>(end - start), '\0');
    std::string &copy = copies_.back();
    if (!copy.empty()) {
      env_->GetByteArrayRegion(array, offset + start, end - start,
                               reinterpret_cast<jbyte *>(&copy[0]));
    }
    *out = CondBytes{reinterpret_cast<const uint8_t *>(copy.data()), copy.size()};
  }
  env_->DeleteLocalRef(array);
  return fits;
}

}  // namespace jni
}  // namespace tesk
