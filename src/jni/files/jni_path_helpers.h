// Path handling the namespace natives share.
#pragma once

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

// "%u.%u.%u" of a fid.
std::string FidText(const PlainFid &fid);

}  // namespace jni
}  // namespace tesk
