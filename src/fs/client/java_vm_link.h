// The file-system client's one link to a Java virtual machine. The JNI
// side implements it; the client only captures a machine once and attaches
// threads that call back into Java.
#pragma once

namespace tesk {

class JavaVmLink {
 public:
  virtual ~JavaVmLink() = default;
  // Attaches the calling thread as a daemon thread: its environment, or
  // null when the machine refused (the error in *error).
  virtual void *AttachCurrentThread(int *error) = 0;
  // 0 or the machine's error.
  virtual int DetachCurrentThread() = 0;
};

// Captures `link` once per process (later links are ignored).
void SetGlobalJavaVM(JavaVmLink *link);
JavaVmLink *GlobalJavaVM();
// The calling thread's environment, or null: no machine captured (*error
// 0) or the attach failed (*error set). Never ends the process.
void *AttachThreadToJVM(int *error);
void DetachThreadFromJVM();

}  // namespace tesk
