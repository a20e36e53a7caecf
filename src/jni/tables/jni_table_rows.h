// jni/tables: the table natives of com.tesk.fs.jni.TeskTableTools and the
// JNI row classes behind them. The row classes read the Java row objects
// (TeskPut, TeskKeyValue, TeskGet, TeskScan, TeskRowConstraint, TeskResult,
// TeskIncrement, TeskUpdateAndGetResult) in place through the field-id
// caches of jni/jni_row_fields.h and serve the common table layer's row
// interfaces (table/common/api_common_rows.h); the natives check the
// table handle, set the caller's user and call the common layer. Uses
// src/jni (support layer, field ids, thread user, the open-file table),
// src/table and src/fs.
//
// This header keeps what every row class shares: keys and filters read
// from Java byte arrays, and the JNI environment of the calling thread.
#pragma once

#include <jni.h>

#include "table/common/api_common_rows.h"

namespace tesk {
namespace fs {
class FilterMsg;
}

namespace jni {

// A heap copy of the byte-array field with one zero byte behind it that the
// length does not count; a null field gives an empty key. Freed with
// JniFreeKey.
KeyBytes *JniNewKey(JNIEnv *env, jobject object, jfieldID field);
// The same into `key` (its old bytes are not freed).
void JniGetKey(JNIEnv *env, jobject object, jfieldID field, KeyBytes *key);
void JniFreeKey(KeyBytes *key);
// The parsed filter of a byte-array field (the caller's): empty for a null
// or empty array, null when the bytes do not parse.
fs::FilterMsg *JniGetFilter(JNIEnv *env, jobject object, jfieldID field);

// A byte array's bytes (empty for null).
std::string JniBytes(JNIEnv *env, jbyteArray array);

// The environment of the calling thread in `vm`, attaching the thread as a
// daemon when it is not attached (a put flushed by a put-buffer thread).
JNIEnv *JniEnvOfThread(JavaVM *vm);

}  // namespace jni
}  // namespace tesk
