// Small routines shared by the file-system natives: file-id texts and
// objects, compression names, counting directory entries by type.
#pragma once

#include <jni.h>

#include <cstdint>

#include "common.pb.h"

namespace tesk {
namespace jni {

// "%u.%u.%u" into a fid: 0, or 22 (logged) for any other text.
int ParseFidText(const char *text, fs::FidMsg *fid);

// Compression types 0-3 by name ("default", "lzf", "lz4", "zlib", compared
// over at most 8 characters): 0, or -1 (logged) for another name.
int JniGetCompressionId(JNIEnv *env, jstring name, uint8_t *type);
jstring JniCompressionName(JNIEnv *env, int type);

struct FileTypeCounts {
  uint32_t total = 0, directories = 0, files = 0, symlinks = 0, volume_links = 0, devices = 0,
           kv_stores = 0;
};
// One more entry of `file_type` (unknown types count in the total alone).
void JniCountFileType(int file_type, FileTypeCounts *counts);

// The Java file-id object ("cid", "cinum", "uniq" as int, "offset" as
// long): a null object gives offset -1 and leaves the rest unset.
struct JavaFid {
  int64_t offset = 0;
  uint32_t cid = 0, cinum = 0, uniq = 0;
};
void JniReadFidObject(JNIEnv *env, jobject fid_object, JavaFid *out);
// Writes `in` back into the object's fields (a null object: nothing).
void JniWriteFidObject(JNIEnv *env, jobject fid_object, const JavaFid &in);

// The Java page object ("isCompressed", "bbuf" a ByteBuffer, "validStart",
// "validLen", "pageId"). `buffer` is a new local reference (or null) the
// caller deletes. False for a null object; a field the class lacks is
// left as it was.
struct JavaPage {
  bool compressed = false;
  jobject buffer = nullptr;
  int32_t validStart = 0, validLen = 0;
  int64_t pageId = 0;
};
bool JniReadPageObject(JNIEnv *env, jobject page, JavaPage *out);
// Sets the page's "bbuf" (false when its class lacks the field).
bool JniSetPageBuffer(JNIEnv *env, jobject page, jobject buffer);

}  // namespace jni
}  // namespace tesk
