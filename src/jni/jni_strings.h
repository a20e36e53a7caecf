// Java strings and arrays held for the length of a native call: each
// releases what it took on every path.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesk {
namespace jni {

// The modified UTF-8 characters of a Java string (null for a null string
// or when the JVM cannot give them).
class Utf8 {
 public:
  Utf8(JNIEnv *env, jstring text)
      : env_(env), text_(text), chars_(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~Utf8() {
    if (chars_) env_->ReleaseStringUTFChars(text_, chars_);
  }
  Utf8(const Utf8 &) = delete;
  Utf8 &operator=(const Utf8 &) = delete;
  const char *get() const { return chars_; }
  size_t size() const { return chars_ ? static_cast<size_t>(env_->GetStringUTFLength(text_)) : 0; }

 private:
  JNIEnv *env_;
  jstring text_;
  const char *chars_;
};

// Copies of Java arrays (empty for null).
std::string BytesOf(JNIEnv *env, jbyteArray array);
std::vector<uint32_t> IntsOf(JNIEnv *env, jintArray array);
std::vector<uint64_t> LongsOf(JNIEnv *env, jlongArray array);
// A new Java byte array holding `bytes` (null, with the JVM's exception
// pending, when it cannot be made).
jbyteArray NewBytes(JNIEnv *env, const void *bytes, size_t length);
jintArray NewInts(JNIEnv *env, const uint32_t *ids, size_t count);

// Throws a new exception of `class_name`; when the class is missing the
// lookup's own exception stays pending instead.
void Throw(JNIEnv *env, const char *class_name, const char *message);

}  // namespace jni
}  // namespace tesk
