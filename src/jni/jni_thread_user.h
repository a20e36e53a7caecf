// The calling thread's user for natives that act for a Java caller.
#pragma once

#include <jni.h>

#include <cstdint>

#include "security.pb.h"

namespace tesk {

class FennClient;

namespace jni {

// From the Java user-information object: null gives the client's default
// user. 0, the identity layer's refusal code, or -1 when the object's
// class cannot be decoded or a call on it threw (the thread then keeps or
// falls back to the default user, never a half-read identity).
int32_t SetThreadUser(JNIEnv *env, FennClient *client, jobject user);

// From credentials the stream natives hold: 0, or -1 for none or for a
// uid the client's impersonation rule does not let it act for.
int32_t SetThreadUser(FennClient *client, const fs::CredentialsMsg *credentials);

}  // namespace jni
}  // namespace tesk
