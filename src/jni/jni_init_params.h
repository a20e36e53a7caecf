// The native record of a Java FennClientInitParams object.
#pragma once

#include <jni.h>

#include "config/client_init_params.h"

namespace tesk {
namespace jni {

// A record whose fields that the Java object carries are 0, off or absent;
// the others keep the record's defaults.
FennClientInitParams JavaInitParams();

// Fills `params` (JavaInitParams first) from the Java object; the field
// ids are looked up once per process. A missing class or field leaves the
// record as far as it was filled.
FennClientInitParams *ReadFennClientInitParams(FennClientInitParams *params, JNIEnv *env,
                                               jobject object);

}  // namespace jni
}  // namespace tesk
