// jni/kvstore: the natives of com.tesk.kvstore.KvStoreClient, which keep
// key-value store files of one container for Java through the file-system
// client. Every path is resolved from the key-value root of the process:
// the root directory of the container the first OpenClientWithCid named.
// A leading "/" names that root, and no path may leave it (".." is
// refused).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/cache/plain_fid.h"

namespace tesk {
namespace jni {

// Fixes the root at container `cid` unless the first open fixed it; the
// later opens keep it.
void SetKvStoreRoot(uint32_t cid);
// The root fid ({container, 16, 2}); false before the first open.
bool KvStoreRoot(PlainFid *root);

// Whether `path` stays below the root: no ".." component (logged when it
// has one).
bool KvPathStaysInRoot(const char *native, std::string_view path);

// `path` split at its last "/": the directory ("/" for one directly under
// the root) and the name after it.
void SplitKvPath(std::string_view path, std::string *parent, std::string *name);

}  // namespace jni
}  // namespace tesk
