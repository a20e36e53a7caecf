// Path handling the namespace natives share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fs/cache/plain_fid.h"

namespace tesk {

class NamespaceClient;
struct FileAttr;

namespace jni {

// "/a/b" -> parent "/a", name "b"; a path directly under the root has the
// parent "/". False for a path without "/".
bool SplitPath(std::string_view path, std::string *parent, std::string *name);

// `path` looked up; a stale or vanished cached answer (2, 116) is dropped
// from the path cache and the path walked once more on the servers.
int LookupRetried(NamespaceClient *ops, std::string_view path, bool follow, PlainFid *fid,
                  FileAttr *attr, std::string *trail);

// `op` with the fid of `path` (`follow`: a final symbolic link followed).
// An `op` that answers 2 or 116 drops the path from the path cache, and
// both are tried once more with the path walked on the servers. A failed
// lookup ends the call with its status, told by `*lookupFailed` (may be
// null).
int RunOnPathFid(NamespaceClient *ops, std::string_view path, bool follow, std::string *trail,
                 const std::function<int(const PlainFid &)> &op, bool *lookupFailed = nullptr);

// "%u.%u.%u" of a fid.
std::string FidText(const PlainFid &fid);

}  // namespace jni
}  // namespace tesk
