// Natives that remove names (files, links, directories and trees) and move
// them. A removal or rename whose reply says the entry is missing or stale
// (2, 116) is checked against the file system: when the change was made
// after all (a reply lost and the call retried), it is reported done.
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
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

bool Stale(int status) { return status == kNoEntry || status == kStale; }
// These statuses are logged at DEBUG instead of ERROR by the callers below; the value returned to
// Java is not affected.
bool Routine(int status) {
  return status == kOtherCluster || status == kQuietLookupError || status == kTierOverwrite;
}

// The parent of `path`, with the trail extended by the name on 136 so
// that it names the entry itself in the other cluster.
int LookupParent(NamespaceClient *ops, const std::string &parent, const std::string &name,
                 bool follow, PlainFid *fid, std::string *trail) {
  // Cleared on entry because the same string serves several attempts, and a trail from an earlier
  // one must not survive.
  trail->clear();
  const int error = ops->Lookupfid(parent, fid, nullptr, follow, nullptr, trail);
  // A trail of "/x/dir" for the parent and the name "f" becomes "/x/dir/f". An empty trail is left
  // empty, since the name alone would not be a usable path.
  if (error == kOtherCluster && !trail->empty()) *trail += "/" + name;
  return error;
}

// Finds the parent, then the entry under it, chooses the call by the entry's type, and afterwards
// checks a "missing" or "stale" answer against the entry's fid. The fid must therefore be known
// before anything is removed.
int Remove(NamespaceClient *ops, const std::string &path, bool recursive, std::string *trail) {
  std::string parentPath, name;
  // A path without a slash and one ending in a slash, such as "/a/", are both refused with 22,
  // because neither yields a name to remove.
  if (!SplitPath(path, &parentPath, &name) || name.empty()) return kInvalid;
  PlainFid parent, entry;
  FileAttr attr;
  // A stale or missing answer of the entry's lookup, and one of its
  // attributes, each get one more try from the parent lookup on.
  bool lookupRetried = false, getattrRetried = false;
  // Two separate flags limit the retries, so the loop makes at most three passes before it breaks
  // or returns.
  for (;;) {
    int error = LookupParent(ops, parentPath, name, false, &parent, trail);
    // A failed parent lookup is final, stale or not; only the two steps after it are tried again.
    if (error != 0) {
      TraceLongText(false, "remove: File %s, LookupFid rpc error = %d", path.c_str(), error);
      return error;
    }
    // Without this reset, attributes left from an earlier pass could keep `filled` set and let the
    // new entry be judged by old data.
    attr = FileAttr();
    // The name is resolved relative to the parent just found, and a symbolic link is not followed,
    // so the link itself is removed and not what it points to.
    error = ops->Lookupfid(name, &entry, &attr, false, &parent, nullptr);
    if (error != 0) {
      if (Stale(error) && !lookupRetried) {
        lookupRetried = true;
        ops->caches().DeleteFidCache(path);
        // Either fid may be the outdated one, so both are dropped; keeping the parent's would let
        // the next pass start from the same wrong directory.
        ops->caches().DeleteFidCache(parentPath);
        continue;
      }
      TraceLongText(false, "remove: File %s, LookupFid rpc error = %s(%d)", path.c_str(),
                    ApiCommonErrorString(error), error);
      return error;
    }
    // The lookup may already have delivered the attributes, and then the extra request below is
    // saved.
    if (attr.filled) break;
    error = ops->Getattr(entry, &attr);
    if (error == 0) break;
    if (Stale(error) && !getattrRetried) {
      // Tracked apart from the lookup's retry, so an earlier stale lookup does not use up the
      // attempt allowed here.
      getattrRetried = true;
      ops->caches().DeleteFidCache(path);
      continue;
    }
    TraceLongText(true, "remove failed for file %s, Getattr rpc error, %s(%d)", path.c_str(),
                  ApiCommonErrorString(error), error);
    return error;
  }
  int error = 0;
  // Type 2 is a directory. Everything else is unlinked, and `recursive` has no influence on it.
  if (attr.type != 2) {
    TraceLongText(false, "remove: File %s", path.c_str());
    error = ops->Unlink(parent, name);
  } else if (recursive) {
    TraceLongText(false, "remove: Dir %s, doing recursive rmdir", path.c_str());
    error = ops->Rmdirsbatched(parent, name.c_str());
  } else {
    TraceLongText(false, "remove: Dir %s, doing non-recursive rmdir", path.c_str());
    error = ops->Rmdir(parent, name);
  }
  // A fid with `cid` 0 is not worth asking about, so in that case the error stands.
  if (Stale(error) && entry.cid != 0) {
    FileAttr now;
    // The question is put by fid and not by name, so another entry created under the same name in
    // the meantime is not mistaken for the old one. Only a missing or stale answer proves the
    // removal; success or a different error keeps the original failure.
    const int check = ops->Getattr(entry, &now, true);
    if (check == kStale || check == kNoEntry) {
      TESK_TRACE(JniCommon, Debug,
                 "remove: The unlink/rmdir RPC returned %i but the target FID %llu.%llu.%llu does "
                 "not exist, considering the unlink/rmdir as successful",
                 error, static_cast<unsigned long long>(entry.cid),
                 static_cast<unsigned long long>(entry.cinum),
                 static_cast<unsigned long long>(entry.uniq));
      error = 0;
    }
  }
  if (error == 0) {
    // The path is forgotten only once the entry is gone, including the case where the check above
    // turned the error into 0.
    ops->ForgetPath(path);
  } else {
    TraceLongText(true, "remove: File %s, rpc error, %s(%d)", path.c_str(),
                  ApiCommonErrorString(error), error);
  }
  // Done after failures too, as a recursive removal that reports an error may already have changed
  // the directory.
  ops->inodes().Invalidate(parent, false);
  return error;
}

// Whether `target` now sits at `dst` (or inside it under `name`).
bool MovedAnyway(NamespaceClient *ops, const std::string &src, const std::string &dst,
                 const std::string &name, const PlainFid &target) {
  // Cached answers from before the rename would make the comparison worthless, so they are
  // forgotten ahead of each lookup, which itself goes to the servers.
  ops->ForgetPath(src);
  // "/b" and "/b/" with the name "f" both give "/b/f".
  const std::string inside = (dst.size() > 1 && dst.back() == '/' ? dst : dst + "/") + name;
  ops->ForgetPath(inside);
  PlainFid found;
  // Existence alone is not enough: only the same fid shows that the entry found is the one that
  // was moved and not an older one with that name.
  if (ops->Lookupfid(inside, &found, nullptr, false, nullptr, nullptr, nullptr, true) == 0 &&
      found == target) {
    return true;
  }
  // The entry is not inside `dst`, so `dst` itself may be its new name, as when "/a/f" was renamed
  // to "/b/g".
  ops->ForgetPath(dst);
  return ops->Lookupfid(dst, &found, nullptr, false, nullptr, nullptr, nullptr, true) == 0 &&
         found == target;
}

// Runs in three stages: pin down the source's fid, try the rename up to twice with fresh parents,
// and, if some attempt answered 2 or 116, look for that fid at the destination before reporting a
// failure.
int Rename(NamespaceClient *ops, const std::string &src, const std::string &dst,
           std::string *trail) {
  std::string srcParentPath, srcName, dstParentPath, dstName;
  if (!SplitPath(src, &srcParentPath, &srcName) || !SplitPath(dst, &dstParentPath, &dstName)) {
    return kInvalid;
  }
  PlainFid target;
  // The fid must be taken before the first rename, since afterwards the source name may no longer
  // resolve. It comes from the servers and not from the cache, because `MovedAnyway` relies on it;
  // a final link is not followed, as the link itself is moved.
  int error = ops->Lookupfid(src, &target, nullptr, false, nullptr, trail, nullptr, true);
  if (error != 0) {
    TraceLongText(false, "rename: srcp %s lookup failed with error %d", src.c_str(), error);
    return error;
  }
  int renameStatus = 0;  // 2 or 116 once a rename answered so
  for (int attempt = 0; attempt < 2; ++attempt) {
    PlainFid srcParent, dstParent;
    // Links are followed for the parent here, unlike in `Remove`, so a source directory reached
    // through a link works.
    error = LookupParent(ops, srcParentPath, srcName, true, &srcParent, trail);
    if (error != 0) {
      TraceLongText(false, "rename: File %s, LookupFid rpc error = %d", src.c_str(), error);
      break;
    }
    FileAttr dstAttr;
    PlainFid dstFid;
    // Set anew on each pass, because the destination may be a directory in one attempt and not in
    // the next.
    std::string name = dstName;
    // A failed lookup of `dst` is not an error: it just means there is no directory to move into,
    // and `dst` is taken as the new name. With "/b" an existing directory, moving "/a/f" there
    // yields "/b/f"; otherwise "/a/f" becomes "/b". A link to a directory counts as one.
    bool intoDirectory = ops->Lookupfid(dst, &dstFid, &dstAttr, true, nullptr, nullptr) == 0 &&
                         dstAttr.type == 2;
    if (intoDirectory) {
      dstParent = dstFid;
      name = srcName;
    } else {
      // The trail still belongs to the source's parent and would mislead the caller if the
      // destination's lookup is the one that fails.
      trail->clear();
      error = ops->Lookupfid(dstParentPath, &dstParent, nullptr, true, nullptr, trail);
      if (error != 0) {
        if (Routine(error)) {
          TESK_TRACE(JniCommon, Debug, "rename: File %s, LookupFid rpc error = %lld", dst.c_str(),
                     static_cast<long long>(error));
        } else {
          TESK_TRACE(JniCommon, Error, "rename: File %s, LookupFid rpc error = %lld",
                     dst.c_str(), static_cast<long long>(error));
        }
        break;
      }
    }
    // In this line, type 1 stands for a move into an existing directory and type 2 for a move to
    // the name given by `dst`.
    TraceLongText(false,
                  "rename: src %s, dst %s, srcParentFid %d.%d.%d, dstParentFid %d.%d.%d, "
                  "targetFid %d.%d.%d type %d",
                  srcName.c_str(), name.c_str(), srcParent.cid, srcParent.cinum, srcParent.uniq,
                  dstParent.cid, dstParent.cinum, dstParent.uniq, target.cid, target.cinum,
                  target.uniq, intoDirectory ? 1 : 2);
    error = ops->Rename(srcParent, dstParent, srcName, name);
    if (error == 0) {
      ops->ForgetPath(src);
      ops->ForgetPath(dst);
      return 0;
    }
    // Kept across attempts. If the first rename answers 116 and the second pass fails for another
    // reason, such as a parent lookup, the check after the loop is still made.
    if (Stale(error)) renameStatus = error;
    // Another kind of error will not improve with fresh fids, and a second stale answer ends the
    // attempts.
    if (!Stale(error) || attempt > 0) {
      TraceLongText(false, "rename: file %s, errno %d", src.c_str(), error);
      break;
    }
    // The next pass must not find the same fids again, so the source, its parent and the directory
    // used as destination are all dropped from the cache.
    ops->caches().DeleteFidCache(src);
    ops->caches().DeleteFidCache(srcParentPath);
    if (intoDirectory) {
      std::string dir = dst;
      // The trailing slash is removed so that "/b/" drops the cached entry of "/b"; the root stays
      // "/".
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      ops->caches().DeleteFidCache(dir);
    } else {
      ops->caches().DeleteFidCache(dstParentPath);
    }
  }
  // Without a 2 or 116 from a rename there is no sign of a lost reply, and the last error is
  // returned unchecked. The source name is passed because an entry moved into a directory keeps
  // it.
  if (renameStatus != 0 && MovedAnyway(ops, src, dst, srcName, target)) {
    TESK_TRACE(JniCommon, Debug,
               "rename: The rename RPC returned error code %i but the target FID "
               "%llu.%llu.%llu resolves to the destination path, rename was successful",
               renameStatus, static_cast<unsigned long long>(target.cid),
               static_cast<unsigned long long>(target.cinum),
               static_cast<unsigned long long>(target.uniq));
    return 0;
  }
  return error;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_remove(JNIEnv *env, jobject, jlong handle,
                                                              jstring path, jboolean recursive,
                                                              jobject, jobject result,
                                                              jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "remove failed, could not get path name ");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    // Text that cannot be read returns -1, while the result object receives 22; all later failures
    // return the same code they store.
    return -1;
  }
  TraceLongText(false, " -- Enter JNI remove -- %s", text.get());
  // Java holds the native client's pointer as a 64-bit number; going through `uintptr_t` converts
  // it back at the platform's pointer width.
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  NamespaceClient *ops = JniNamespaceOf(client);
  std::string trail;
  int error = 0;
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "remove failed, invalid path, path name length of 0");
    error = kInvalid;
  } else {
    error = SetThreadUser(env, client, user);
    if (error == 0) error = Remove(ops, text.get(), recursive != JNI_FALSE, &trail);
  }
  TraceLongText(false, " -- Exit JNI remove -- %s", text.get());
  // Negative codes become positive before they are stored, so the result object and the return
  // value agree.
  if (error < 0) error = -error;
  // Written on success too, with error 0, so a reused result object does not keep an earlier
  // failure. The trail goes along for a path that leads into another cluster.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return error;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_removeFid(JNIEnv *env, jobject,
                                                                 jlong handle, jstring dirFid,
                                                                 jstring name, jobject result,
                                                                 jobject user) {
  // Done before the arguments are examined, because the error field may have to be set by the very
  // first check.
  if (result != nullptr) CacheJniResultFieldIds(env, result);
  Utf8 fidText(env, dirFid);
  Utf8 nameText(env, name);
  // A null `name` is a valid argument, whereas a name that was given but cannot be read is a
  // failure; testing `nameText` alone would confuse the two.
  if (fidText.get() == nullptr || (name != nullptr && nameText.get() == nullptr)) {
    TESK_TRACE(JniCommon, Error, fidText.get() == nullptr
                                     ? "removeFid failed, could not extract parent fid"
                                     : "removeFid failed, could not extract dirname");
    if (result != nullptr) SetJniResultErrorField(env, kInvalid, result);
    return 0;
  }
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  NamespaceClient *ops = JniNamespaceOf(client);
  int error = 0;
  if (fidText.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "removeFid failed, invalid parent fid, FID name length of 0");
    error = kInvalid;
  } else if (name != nullptr && nameText.size() == 0) {
    TESK_TRACE(JniCommon, Error,
               "removeFid failed, invalid directory, directory name length of 0");
    error = kInvalid;
  } else {
    TESK_TRACE(JniCommon, Debug, " -- Enter JNI removeFid -- parent fid = %s", fidText.get());
    error = SetThreadUser(env, client, user);
    fs::FidMsg fid;
    // Each step runs only if the one before returned 0, so a fid text that cannot be parsed never
    // reaches `Rmdirs`. A null name is handed on as a null pointer.
    if (error == 0) error = ParseFidText(fidText.get(), &fid);
    if (error == 0) error = ops->Rmdirs(ToPlainFid(fid), nameText.get());
  }
  if (Routine(error)) {
    TESK_TRACE(JniCommon, Debug, "removeFid failed for %s, error %lld", fidText.get(),
               static_cast<long long>(error));
  } else if (error != 0) {
    TESK_TRACE(JniCommon, Error, "removeFid failed for %s, error %lld", fidText.get(),
               static_cast<long long>(error));
  }
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI removeFid -- parent fid %s, err %lld", fidText.get(),
             static_cast<long long>(error));
  if (error < 0) error = -error;
  // Unlike the remove and rename natives, success leaves the result object untouched.
  if (error != 0 && result != nullptr) SetJniResultErrorField(env, error, result);
  return error;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_rename(JNIEnv *env, jobject, jlong handle,
                                                              jstring src, jstring dst,
                                                              jobject result, jobject user) {
  Utf8 from(env, src);
  Utf8 to(env, dst);
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  NamespaceClient *ops = JniNamespaceOf(client);
  std::string trail;
  int error = 0;
  if (from.get() == nullptr || to.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "rename failed, could not get name");
    error = -1;
  } else {
    TraceLongText(false, " -- Enter JNI rename -- %s <-> %s", from.get(), to.get());
    // The source is checked before the destination, so when both are empty the log names the
    // source.
    if (from.size() == 0 || ops == nullptr) {
      TESK_TRACE(JniCommon, Error, "rename failed, invalid source, NULL source path name");
      error = kInvalid;
    } else if (to.size() == 0) {
      TESK_TRACE(JniCommon, Error,
                 "rename failed, invalid destination, NULL destination path name");
      error = kInvalid;
    } else {
      // The identity is set only after both names have passed, and the rename runs only if that
      // succeeded.
      error = SetThreadUser(env, client, user);
      if (error == 0) error = Rename(ops, from.get(), to.get(), &trail);
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI rename -- ");
  // Reached by every outcome, success and unreadable names included, so a given result object is
  // always filled.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return error;
}

}  // extern "C"
