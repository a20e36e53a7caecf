// Natives that create files (by path, or by a relative name under a
// directory fid), symbolic links and hard links. The file creates hand the
// open file to Java as its inode handle, closed again with closeFile.
#include "com_tesk_fs_jni_TeskClient.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "fs/ops/set_mask.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_path_helpers.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

constexpr int32_t kRegularFile = 1, kDirectory = 2;

// Statuses WalkToParent logs at debug level and not as errors; kOtherCluster, for one, tells the
// caller that the path goes on in another cluster.
bool Routine(int status) {
  return status == kOtherCluster || status == kQuietLookupError || status == kTierOverwrite;
}
// Both can come from a cached fid whose directory has since been removed or replaced, so the
// callers drop the cache entry and try once more before they believe them.
bool Stale(int status) { return status == kNoEntry || status == kStale; }

// What the creates send along: the mode always, the chunk size and the
// compression flag (always on) only when the mask names them.
struct CreateArgs {
  MkdirOptions dirs;
  std::optional<uint64_t> chunkSize;

  // A chunk size goes to two places: `dirs` is used for directories made on the way, `chunkSize`
  // for the file itself. Without its mask bit the chunk argument is ignored and `chunkSize` stays
  // empty, which differs from a size of 0.
  CreateArgs(jint mask, jint mode, jlong chunk) {
    dirs.mode = static_cast<uint32_t>(mode);
    if (mask & kSetCompress) dirs.compress = true;
    if (mask & kSetChunkSize) {
      dirs.chunkSize = static_cast<uint64_t>(chunk);
      chunkSize = dirs.chunkSize;
    }
  }
};

// Create can return an inode together with an error. One that is not handed to Java has no other
// owner, so it must be closed here or it stays open.
void CloseUnreturned(FennClient *client, Inode *inode) {
  if (inode == nullptr) return;
  if (DataPath *data = JniDataPathOf(client)) data->CloseInode(inode, true);
}

// From here on Java owns the open file and has to give it back through closeFile. The inode is
// registered before its address leaves as a number, and 0 stands for no file.
jlong HandToJava(Inode *inode) {
  if (inode == nullptr) return 0;
  RegisterJavaInode(inode);
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(inode));
}

// A found regular file cut to 0 bytes.
int Truncate(NamespaceClient *ops, Inode *inode) {
  // Only the size is set in the change, so the found file's other attributes are not asked to
  // change.
  SetattrChange change;
  change.size = 0;
  return ops->Setattr(inode->CachedAttr().fid, change, true, nullptr, true);
}

// The parent directory of a path create: found (or made). A stale answer
// (2, 116) that the caller may still retry after dropping the cached
// parent comes back unlogged (`staleRetryLeft`); on 136 the trail names
// the entry to create in the other cluster.
// `linkPath`: the walk of a symbolic link's parent, whose failure line
// names the link.
int WalkToParent(NamespaceClient *ops, const std::string &parent, const std::string &name,
                 const CreateArgs &args, bool createParents, bool staleRetryLeft,
                 std::string *trail, PlainFid *parentFid, const char *what,
                 const char *linkPath = nullptr) {
  // A retry calls this again with the same trail; what an earlier walk left there must not mix
  // with the new one.
  trail->clear();
  uint64_t chunkOut = 0;
  // Failures may come back negative; abs lets the comparisons below work on one sign.
  const int error = std::abs(ops->TraverseAndCreateDirs(parent, nullptr, trail, args.dirs,
                                                        parentFid, createParents, &chunkOut,
                                                        nullptr));
  if (error == 0 || (Stale(error) && staleRetryLeft)) return error;
  if (linkPath != nullptr) {
    if (Routine(error)) {
      TraceLongText(false, "createsymlink: File %s, TraverseAndCreateDirs rpc error = %lld",
                    linkPath, static_cast<long long>(error));
    } else {
      TraceLongText(true, "createsymlink: File %s, TraverseAndCreateDirs rpc error = %lld",
                    linkPath, static_cast<long long>(error));
    }
  } else if (error == kDenied || Routine(error)) {
    TESK_TRACE(JniCommon, Debug, "%s failed, parent mkdir error = %lld", what,
               static_cast<long long>(error));
  } else {
    TESK_TRACE(JniCommon, Error, "%s failed, parent mkdir error = %lld", what,
               static_cast<long long>(error));
  }
  // The walk ends at the parent, so the last name is added by hand: trail "/x/dir" and name "f"
  // give "/x/dir/f".
  if (error == kOtherCluster && !name.empty()) *trail += "/" + name;
  return error;
}

// The file of a path create. Returns the inode handed to Java (also with
// 17 when keep-existing or overwrite accept the found file) or null.
Inode *CreateByPath(NamespaceClient *ops, const char *path, const CreateArgs &args,
                    bool keepExisting, bool overwrite, bool createParents, std::string *trail,
                    int *error) {
  std::string parent, name;
  if (!SplitPath(path, &parent, &name) || name.empty()) {
    *error = kInvalid;
    return nullptr;
  }
  TraceLongText(false, "start = %s, end = %s", path, std::strrchr(path, '/'));
  // Walk and create each have one retry of their own, so the loop makes at most three passes: a
  // stale walk, a stale create, and a last pass whose answer stands.
  bool parentRetried = false, createRetried = false;
  for (;;) {
    TraceLongText(false, "parent = %s, end = %s", parent.c_str(), name.c_str());
    PlainFid parentFid;
    *error = WalkToParent(ops, parent, name, args, createParents, !parentRetried, trail,
                          &parentFid, "create");
    if (Stale(*error) && !parentRetried) {
      // The pass starts again (its line too) without the cached parent.
      parentRetried = true;
      ops->caches().DeleteFidCache(parent);
      continue;
    }
    if (*error != 0) return nullptr;
    FileAttr found;
    Inode *inode = ops->Create(parentFid, name, args.dirs.mode, args.chunkSize, path, error,
                               &found, nullptr);
    *error = std::abs(*error);
    if (Stale(*error) && !createRetried) {
      createRetried = true;
      // The failed pass's inode is closed first, because the pointer is lost when the next pass
      // begins.
      CloseUnreturned(ops->client(), inode);
      // The parent fid may have come from the cache and no longer exist; with the entry dropped,
      // the next pass looks the parent up afresh.
      ops->caches().DeleteFidCache(parent);
      continue;
    }
    if (*error == 0) {
      TraceLongText(false, "<TeskClient::create %s, inode %p", path, static_cast<void *>(inode));
      return inode;
    }
    // `*error` stays 17 beside the returned inode, so Java gets a handle and an error together and
    // must still close the file. `overwrite` wins when both flags are set. A directory, or a file
    // with neither flag, falls through and is closed.
    if (*error == kExists && inode != nullptr && found.type == kRegularFile &&
        (overwrite || keepExisting)) {
      // The file is handed out with 17 whatever the truncation answers.
      if (overwrite) Truncate(ops, inode);
      return inode;
    }
    if (*error == kExists)
      TraceLongText(true, "Create failed for file %s, it already exists %s", path, "");
    CloseUnreturned(ops->client(), inode);
    return nullptr;
  }
}

// createFid and createFid2: the directories of `name` up to its last '/'
// under `parent`, then the file (unless the name ends in '/').
Inode *CreateUnderFid(NamespaceClient *ops, const char *parentText, const std::string &name,
                      const CreateArgs &args, bool overwrite, int *error) {
  fs::FidMsg parsed;
  if ((*error = ParseFidText(parentText, &parsed)) != 0) return nullptr;
  PlainFid current = ToPlainFid(parsed);
  size_t start = 0;
  // For "a/b/f" this makes a under the parent and b under a, and leaves `start` at the f that is
  // created below. A name without '/' skips the loop and goes straight under the parent fid.
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    PlainFid made;
    std::string trail;
    uint64_t chunkOut = 0;
    FileAttr attr;
    *error = std::abs(ops->Mkdir(current, name.substr(start, slash - start), args.dirs, &made,
                                 &trail, &chunkOut, &attr));
    // 17 is accepted because the directory may already be there. `made` is then used as the next
    // parent, so Mkdir has to fill it in for 17 as well as for 0.
    if (*error != 0 && *error != kExists) return nullptr;
    current = made;
    // A final '/' names directories only: 0 or 17 as the last one was new
    // or there before.
    if (slash + 1 == name.size()) return nullptr;
  }
  FileAttr found;
  Inode *inode =
      ops->Create(current, name.substr(start), args.dirs.mode, args.chunkSize, nullptr, error,
                  &found, nullptr);
  *error = std::abs(*error);
  if (*error == 0) return inode;
  // Unlike the create by path, a successful truncation turns 17 into 0, and a failed one is
  // returned as the error with no handle. Without `overwrite` an existing file gives 17 and no
  // handle.
  if (*error == kExists && overwrite && inode != nullptr && found.type == kRegularFile) {
    *error = std::abs(Truncate(ops, inode));
    if (*error == 0) return inode;
    TraceLongText(true, "createFid: file with pfid %s and name %s already exists, truncate failed",
                  parentText, name.c_str());
  }
  CloseUnreturned(ops->client(), inode);
  return nullptr;
}

jlong CreateFidNative(JNIEnv *env, jlong handle, jstring parentFid, jstring name, jint mask,
                      jint mode, jlong chunkSize, bool overwrite, jobject result, jobject user) {
  if (result != nullptr) CacheJniResultFieldIds(env, result);
  Utf8 parent(env, parentFid);
  Utf8 file(env, name);
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (parent.get() == nullptr || file.get() == nullptr || parent.size() == 0 ||
      file.size() == 0 || ops == nullptr) {
    // The result gets an error number only, with no trail, and is written only on failure.
    if (result != nullptr) SetJniResultErrorField(env, kInvalid, result);
    return 0;
  }
  TraceLongText(false, " -- Enter JNI createFid -- parent fid = %s, file = %s", parent.get(),
                file.get());
  // The creates act as the thread's user, so this has to succeed before the first request;
  // otherwise the file could be made under whichever user the thread had before.
  int error = std::abs(SetThreadUser(env, ClientOf(handle), user));
  Inode *inode = nullptr;
  if (error == 0) {
    inode = CreateUnderFid(ops, parent.get(), file.get(), CreateArgs(mask, mode, chunkSize),
                           overwrite, &error);
  }
  if (error != 0) {
    if (result != nullptr) SetJniResultErrorField(env, error, result);
    TraceLongText(true, "createFid failed for pfid %s, file %s", parent.get(), file.get());
  }
  TraceLongText(false, "-- Exit JNI createFid -- parent fid %s, file %s, inode %p, err %d",
                parent.get(), file.get(), static_cast<void *>(inode), error);
  // A return of 0 is not always a failure: a name that ends in '/' makes directories only and
  // gives 0 with no error when the last one was new.
  return HandToJava(inode);
}

// A new entry's directory for a hard link to `sourcePath`: the
// destination itself when it is a directory, else the destination's
// parent (the link then takes the destination's last component).
int LinkDestination(NamespaceClient *ops, const char *sourcePath, const char *destPath,
                    std::string *trail, PlainFid *dir, std::string *linkName) {
  FileAttr attr;
  // A destination "/b" that is a directory takes a link to "/a/f" as "/b/f"; a missing "/b/g"
  // makes dir "/b" and linkName "g". Any failure of this lookup, not only a missing entry, goes on
  // to the parent.
  if (ops->Lookupfid(destPath, dir, &attr, true, nullptr, trail) == 0) {
    if (attr.type != kDirectory) {
      TraceLongText(true, "link: Destination path exists: %s, fid = %d.%d.%d", destPath,
                    dir->cid, dir->cinum, dir->uniq);
      return kExists;
    }
    std::string parent;
    // The link takes the source's last component here. The fallbacks give it some name when the
    // source path cannot be split.
    if (!SplitPath(sourcePath, &parent, linkName) &&
        !SplitPath(destPath, &parent, linkName)) {
      *linkName = destPath;
    }
    return 0;
  }
  std::string parent;
  if (!SplitPath(destPath, &parent, linkName) || linkName->empty()) return kInvalid;
  // The failed lookup of the destination may have written to the trail, and the caller should see
  // the parent's only.
  trail->clear();
  const int error = ops->Lookupfid(parent, dir, &attr, true, nullptr, trail);
  if (error != 0) {
    TraceLongText(true, "link: Path %s, LookupFid rpc error = %d", destPath, error);
    return error;
  }
  // The parent was found but may be a file, under which no entry can be made.
  if (attr.type != kDirectory) {
    TraceLongText(true, "link: Parent path not a directory %s, fid = %d.%d.%d", destPath,
                  dir->cid, dir->cinum, dir->uniq);
    return kNotDirectory;
  }
  return 0;
}

int Hardlink(NamespaceClient *ops, const char *sourcePath, const char *destPath,
             std::string *trail) {
  PlainFid source;
  FileAttr attr;
  // The source is settled before the destination is looked at, so when both are bad the source's
  // error is the one returned.
  int error = ops->Lookupfid(sourcePath, &source, &attr, false, nullptr, trail);
  if (error != 0) {
    TraceLongText(false, "link: Path %s, LookupFid rpc error = %d", sourcePath, error);
    return error;
  }
  // Only something other than a directory can get a second name; the test answers kIsDirectory
  // without sending a link request.
  if (attr.type == kDirectory) {
    TraceLongText(true, "link: Source path is a directory %s, fid = %d.%d.%d", sourcePath,
                  source.cid, source.cinum, source.uniq);
    return kIsDirectory;
  }
  PlainFid dir;
  std::string name;
  if ((error = LinkDestination(ops, sourcePath, destPath, trail, &dir, &name)) != 0) return error;
  TraceLongText(false, "link: name: %s ", name.c_str());
  error = ops->Hardlink(source, dir, name, nullptr);
  if (error != 0) {
    TraceLongText(true, "link: failed with error code %d from %s <-> %s", error, sourcePath,
                  destPath);
  }
  return error;
}

int CreateSymlink(NamespaceClient *ops, const char *target, const char *linkPath,
                  const CreateArgs &args, bool createParents, std::string *trail) {
  std::string parent, name;
  if (!SplitPath(linkPath, &parent, &name) || name.empty()) return kInvalid;
  TraceLongText(false, "start = %s, end = %s", linkPath, std::strrchr(linkPath, '/'));
  // A failed parent walk ends a link's creation: only the link operation
  // is tried again after a stale answer.
  for (int attempt = 0;; ++attempt) {
    TraceLongText(false, "parent = %s, end = %s", parent.c_str(), name.c_str());
    PlainFid parentFid;
    // The false says that no retry follows a failed walk, so even a stale answer must be logged
    // inside the walk.
    const int walked = WalkToParent(ops, parent, name, args, createParents, false, trail,
                                    &parentFid, "createsymlink", linkPath);
    if (walked != 0) return walked;
    PlainFid made;
    // The target is passed on as text and not looked up here, so this code does not notice a
    // target that does not exist.
    const int error = std::abs(ops->CreateSymlink(parentFid, target, name, &made, nullptr));
    if (error == 0) return 0;
    // Two passes at most: a second stale answer goes to the log and back to the caller.
    if (attempt == 0 && Stale(error)) {
      // The stale answer may come from the cached parent as well as the
      // cached link path: both are dropped.
      ops->caches().DeleteFidCache(linkPath);
      ops->caches().DeleteFidCache(parent);
      continue;
    }
    TraceLongText(true, "createsymlink failed for file %s, rpc error %s(%d)", linkPath,
                  ApiCommonErrorString(error), error);
    return error;
  }
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_create(
    JNIEnv *env, jobject, jlong handle, jstring path, jint mask, jint mode, jobject,
    jboolean keepExisting, jboolean overwrite, jshort, jlong chunkSize, jboolean createParents,
    jobject result, jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "Create failed, could not get path name");
    // The returned 0 cannot carry a reason, so the error is written first. `result` may be null,
    // in which case Java sees just the 0.
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return 0;
  }
  TraceLongText(false, " -- Enter JNI Create -- %s", text.get());
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "Create failed, invalid path, NULL string");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return 0;
  }
  std::string trail;
  Inode *inode = nullptr;
  int error = 0;
  // Nothing is created when the user cannot be set; `error` then holds that status and is reported
  // below.
  if ((error = std::abs(SetThreadUser(env, ClientOf(handle), user))) == 0) {
    inode = CreateByPath(ops, text.get(), CreateArgs(mask, mode, chunkSize),
                         keepExisting != JNI_FALSE, overwrite != JNI_FALSE,
                         createParents != JNI_FALSE, &trail, &error);
  }
  // Written on success as well, with 0, and with 17 for a found file that is still handed out in
  // the return value.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  TraceLongText(false, " -- Exit JNI Create -- %s", text.get());
  return HandToJava(inode);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_createFid(
    JNIEnv *env, jobject, jlong handle, jstring parentFid, jstring name, jint mask, jint mode,
    jlong chunkSize, jobject result, jobject user) {
  // Same as createFid2 with overwrite false: a file that is already there gives 17 and is left as
  // it was.
  return CreateFidNative(env, handle, parentFid, name, mask, mode, chunkSize, false, result,
                         user);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_createFid2(
    JNIEnv *env, jobject, jlong handle, jstring parentFid, jstring name, jint mask, jint mode,
    jlong chunkSize, jboolean overwrite, jobject result, jobject user) {
  return CreateFidNative(env, handle, parentFid, name, mask, mode, chunkSize,
                         overwrite != JNI_FALSE, result, user);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_createSymlink(
    JNIEnv *env, jobject, jlong handle, jstring target, jstring linkPath, jboolean createParents,
    jint mask, jint mode, jlong chunkSize, jobject result, jobject user) {
  Utf8 to(env, target);
  Utf8 link(env, linkPath);
  int error = 0;
  std::string trail;
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  // Bad arguments do not return early: each branch sets `error` and the single exit at the end
  // writes the result.
  if (to.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "Open failed, Could not get target name");
    error = kInvalid;
  } else if (link.get() == nullptr) {
    TESK_TRACE(JniCommon, Error,
               "Open failed, Could not get the character represention of the symlink name "
               "from Java");
    error = kInvalid;
  } else if (link.size() == 0 || to.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "createsymlink failed, invalid path, path name length of 0");
    error = kInvalid;
  } else {
    TraceLongText(false, " -- Enter JNI CreateSymlink -- %s -> %s", link.get(), to.get());
    error = std::abs(SetThreadUser(env, ClientOf(handle), user));
    if (error == 0) {
      error = CreateSymlink(ops, to.get(), link.get(), CreateArgs(mask, mode, chunkSize),
                            createParents != JNI_FALSE, &trail);
    }
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI CreateSymlink -- ");
  }
  // This native returns nothing, so the result object is the only way Java learns of a failure.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_createHardlink(JNIEnv *env, jobject,
                                                                     jlong handle,
                                                                     jstring source,
                                                                     jstring dest,
                                                                     jobject result,
                                                                     jobject user) {
  Utf8 from(env, source);
  Utf8 to(env, dest);
  int error = 0;
  std::string trail;
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (from.get() == nullptr || to.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "link failed, could not get name");
    error = 1;
  } else {
    TraceLongText(false, " -- Enter JNI link -- %s <-> %s", from.get(), to.get());
    if (from.size() == 0 || ops == nullptr) {
      TESK_TRACE(JniCommon, Error, "link failed, invalid source, NULL source path name");
      error = kInvalid;
    } else if (to.size() == 0) {
      TESK_TRACE(JniCommon, Error, "link failed, invalid destination, NULL destination path name");
      error = kInvalid;
    } else if ((error = std::abs(SetThreadUser(env, ClientOf(handle), user))) == 0) {
      // Hardlink hands back lookup statuses unchanged, so their sign is folded here, once for all
      // its returns.
      error = std::abs(Hardlink(ops, from.get(), to.get(), &trail));
    }
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI link -- ");
  }
  // Reached by the success path too, where `error` is 0 and marks the link as made.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
}

}  // extern "C"
