// User and group identities asked from Java (the UnixUserGroupHelper
// natives live with them in jni_user_group.cpp).
#pragma once

#include <jni.h>

#include <cstdint>

namespace tesk {
namespace jni {

// The ids of the user a Java string names, through ResolveUserIds: its
// result, or -1 for a null string or one whose text the JVM cannot give.
int ResolveJavaUserIds(JNIEnv *env, jstring name, uint32_t *uid, uint32_t *gid);

}  // namespace jni
}  // namespace tesk
