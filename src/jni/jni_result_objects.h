// Java result objects built from native records with the constructors the
// Java classes declare; a missing constructor gives null (logged, tried
// again on the next call).
#pragma once

#include <jni.h>

#include <cstdint>

namespace tesk {
namespace jni {

// capacity, used, capacity - used.
jobject createJNIFsStatus(JNIEnv *env, uint64_t capacity, uint64_t used);

// One "host:port" name and one host per host text; `hosts` are freed
// (free()) when `free_hosts` is set.
jobject createJNIBlockLocation(JNIEnv *env, char **hosts, const uint32_t *ports, int host_count,
                               const char *master, uint64_t offset, uint64_t length, uint32_t cid,
                               uint32_t cinum, uint32_t uniq, uint64_t block_count,
                               bool free_hosts);

jobject createFileTierStatus(JNIEnv *env, int tops, const char *gw, uint64_t sha_high,
                             uint64_t sha_low, uint64_t uniq, const char *msg, int completed,
                             int failed, int total, int last);

}  // namespace jni
}  // namespace tesk
