// The client's link to the Java virtual machine that loaded the library.
#pragma once

#include <jni.h>

namespace tesk {

class JavaVmLink;

namespace jni {

// The link to the machine of `env` (one per process; null when the
// environment gives no machine).
JavaVmLink *JavaVmLinkOf(JNIEnv *env);

}  // namespace jni
}  // namespace tesk
