// The native record of a Java FennClientInitParams object.
#pragma once

#include <jni.h>

#include "config/client_init_params.h"

namespace tesk {
namespace jni {

// A record with every number 0, every switch off and every text absent.
FennClientInitParams ZeroedInitParams();

// Fills `params` (zeroed first) from the Java object; the field ids are
// looked up once per process. A missing class or field leaves the record
// as far as it was filled (zeroed when a field id is missing).
FennClientInitParams *ReadFennClientInitParams(FennClientInitParams *params, JNIEnv *env,
                                               jobject object);

}  // namespace jni
}  // namespace tesk
