// The bytes of Java ByteBuffers that the natives of pre-encoded rows read:
// a direct buffer in place (address and capacity), a heap buffer copied
// from arrayOffset + position to limit. One buffer of the call decides the
// kind of all of them (the caller passes buffers of one kind); the copies
// live as long as the reader.
#pragma once

#include <jni.h>

#include <deque>
#include <string>

#include "table/update/cond_update.h"

namespace tesk {
namespace jni {

class BufferBytes {
 public:
  // `direct`: the kind until a buffer decides it.
  explicit BufferBytes(JNIEnv *env, bool direct = false) : env_(env), direct_(direct) {}

  // `buffer` decides the kind of every buffer read afterwards.
  void UseKindOf(jobject buffer);
  bool direct() const { return direct_; }

  // What an empty or unreadable key was: a direct buffer's address and
  // capacity, or a heap buffer's backing length.
  struct KeyShape {
    const void *address = nullptr;
    long long capacity = 0;
    long long length = 0;
  };
  // The key decides the kind of every buffer of the call. False with
  // `*shape` for an empty or unreadable key.
  bool Key(jobject key, CondBytes *out, KeyShape *shape);
  // A record or condition (null: the empty slice): false for a heap buffer
  // whose backing array is empty (`*backing` its length).
  bool Record(jobject buffer, CondBytes *out, jsize *backing);

 private:
  // An int method's answer; `*thrown` is raised (and the exception cleared)
  // when it threw.
  jint Int(jobject object, jmethodID method, bool *thrown);
  bool Heap(jobject buffer, CondBytes *out, jsize *backing);

  JNIEnv *env_;
  bool direct_;
  std::deque<std::string> copies_;  // stable addresses
};

}  // namespace jni
}  // namespace tesk
