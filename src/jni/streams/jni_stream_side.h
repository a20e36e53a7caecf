// The Java side of a stream client opened from Java: global references of
// the caller's user-information object and of the Java producer, the
// thread's environment (attached when needed), and the topic report of a
// producer.
#pragma once

#include <jni.h>

#include "streams/stream_java_side.h"

namespace tesk {
namespace jni {

// The calling thread's environment, the thread attached to the process's
// Java machine when it is not; null without a machine.
JNIEnv *StreamThreadEnv();
// The machine of `env` becomes the process's (once).
void CaptureJavaVm(JNIEnv *env);

class JniStreamSide : public StreamJavaSide {
 public:
  // Either object may be null.
  JniStreamSide(JNIEnv *env, jobject userInfo, jobject producer);
  ~JniStreamSide() override;
  JniStreamSide(const JniStreamSide &) = delete;
  JniStreamSide &operator=(const JniStreamSide &) = delete;

  int ResolveUser(FennClient *client) override;
  int SetThreadUser(FennClient *client) override;
  void ReportTopics(const std::vector<std::pair<std::string, int32_t>> &topics) override;

 private:
  jobject userInfo_ = nullptr;
  jobject producer_ = nullptr;
  jmethodID report_ = nullptr;
};

}  // namespace jni
}  // namespace tesk
