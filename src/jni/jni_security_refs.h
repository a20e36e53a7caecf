// The security natives' global reference to their error-holder class,
// made with the support layer's class references and released with them.
#pragma once

#include <jni.h>

namespace tesk {
namespace jni {

// 0 when the reference exists or was made, 1 when the class is missing.
int JNISecurityCacheClassRefs(JNIEnv *env);
void JNISecurityReleaseClassRefs(JNIEnv *env);

}  // namespace jni
}  // namespace tesk
