// Java result objects built from native records with the constructors the
// Java classes declare; a missing constructor gives null (logged, tried
// again on the next call).
#pragma once

#include <jni.h>

#include <cstdint>

namespace tesk {

class FennClient;
class Inode;
struct FileAttr;

namespace jni {

// A file status of `attr`. The path is `path`, or with `full_path` the
// client's cluster prefix followed by `name`; an empty or null `link`
// gives the client's default text.
jobject createJNIFileStatus(JNIEnv *env, FennClient *client, jstring path, const FileAttr &attr,
                            jclass cls, jstring pass_through, bool full_path, const char *name,
                            const char *link);
// The light status of a directory entry.
jobject createJNIFileStatusLite(JNIEnv *env, FennClient *client, jclass cls, const FileAttr &attr,
                                jstring name, const char *link);
// The attributes of an open file (its address as filePtr); null for a
// null inode.
jobject createInodeAttr(JNIEnv *env, jclass cls, Inode *inode);
// Fills an existing open-file attributes object from the inode; the file
// size.
uint64_t GetInodeAttrFieldIDs(JNIEnv *env, jobject object, Inode *inode);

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
