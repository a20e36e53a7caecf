/*
 * Copies byte arrays out of Java objects into C++ memory, so that keys and filters outlive the JNI
 * references they were read through, and finds the JNIEnv of a native thread. Key buffers and
 * filter messages belong to the caller.
 */
#include <cstring>
#include <string>

#include "dbfilters.pb.h"
#include "jni/tables/jni_table_rows.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

void JniGetKey(JNIEnv *env, jobject object, jfieldID field, KeyBytes *key) {
  auto array = static_cast<jbyteArray>(env->GetObjectField(object, field));
  const jsize length = array != nullptr ? env->GetArrayLength(array) : 0;
  // The spare byte holds a closing 0 that the length leaves out: a 3-byte key takes 4 bytes. A
  // null or empty array still yields a non-null buffer.
  auto *bytes = new uint8_t[static_cast<size_t>(length) + 1];
  if (length > 0) env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte *>(bytes));
  bytes[length] = 0;
  if (array != nullptr) env->DeleteLocalRef(array);
  *key = KeyBytes{bytes, static_cast<uint64_t>(length)};
}

KeyBytes *JniNewKey(JNIEnv *env, jobject object, jfieldID field) {
  auto *key = new KeyBytes();
  JniGetKey(env, object, field, key);
  return key;
}

// Counterpart of JniNewKey: frees both the buffer and the struct, so it must not be given a
// KeyBytes that lives on the stack.
void JniFreeKey(KeyBytes *key) {
  if (key == nullptr) return;
  delete[] key->data;
  delete key;
}

std::string JniBytes(JNIEnv *env, jbyteArray array) {
  std::string bytes;
  if (array == nullptr) return bytes;
  bytes.resize(static_cast<size_t>(env->GetArrayLength(array)));
  if (!bytes.empty()) {
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<jbyte *>(&bytes[0]));
  }
  return bytes;
}

fs::FilterMsg *JniGetFilter(JNIEnv *env, jobject object, jfieldID field) {
  auto array = static_cast<jbyteArray>(env->GetObjectField(object, field));
  const std::string bytes = JniBytes(env, array);
  if (array != nullptr) env->DeleteLocalRef(array);
  auto *filter = new fs::FilterMsg();
  // No filter gives a default message, which leaves null to mean a failed parse.
  if (bytes.empty()) return filter;
  TESK_TRACE(JniCommon, Debug, "Using filter");
  if (!filter->ParseFromString(bytes)) {
    TESK_TRACE(JniCommon, Error, "Failed to parse filter object");
    delete filter;
    return nullptr;
  }
  return filter;
}

JNIEnv *JniEnvOfThread(JavaVM *vm) {
  JNIEnv *env = nullptr;
  if (vm == nullptr) return nullptr;
  // Fails for a thread the JVM does not know yet. Such a thread is attached as a daemon, so it
  // does not hold up JVM shutdown.
  if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_8) == JNI_OK) return env;
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr) != JNI_OK) {
    TESK_TRACE(JniCommon, Error, "A put-buffer thread could not attach to the JVM");
    return nullptr;
  }
  return env;
}

}  // namespace jni
}  // namespace tesk
