/*
 * Keeps one directory string for the process and builds its new value from a caller's path.
 * SetWorkingDirectory strips the URI prefix, puts a relative path behind the current directory,
 * checks the length, expands the user name and only then stores the result, so a failed call
 * leaves the old directory in place. Readers get copies made under the lock, not references to the
 * string.
 */
#include "hdfs/working_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "fs/client/user_lookup.h"
#include "hdfs/hdfs_paths.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// Lock and string are created on first use, so a call from another file's static initialiser finds
// them ready.
std::mutex &DirLock() {
  static std::mutex lock;
  return lock;
}

std::string &Dir() {
  static std::string dir;
  return dir;
}

}  // namespace

const std::string &ProcessUserName() {
  static const std::string name = [] {
    // The real uid is looked up, not the effective one.
    const uid_t uid = getuid();
    std::string text = GetUserNameForUid(uid);
    // A user without a name in the password database has none to use.
    return text == std::to_string(uid) ? std::string() : text;
  }();
  return name;
}

bool ReplaceAll(const std::string &s, const std::string &pattern, const std::string &replacement,
                std::string *out) {
  // An empty pattern must leave here: find would match it at the same place each time and the
  // counting loop would not end.
  if (s.empty() || pattern.empty() || s.find(pattern) == std::string::npos) {
    *out = s;
    return true;
  }
  size_t count = 0;
  for (size_t at = s.find(pattern); at != std::string::npos;
       at = s.find(pattern, at + pattern.size())) {
    ++count;
  }
  if (replacement.size() > pattern.size()) {
    const size_t grow = replacement.size() - pattern.size();
    // Dividing instead of multiplying keeps the test itself from overflowing. "$USERNAME" (9
    // characters) replaced by a 12-character name grows by 3 per match.
    if (count > (std::numeric_limits<size_t>::max() - s.size() - 1) / grow) return false;
  }
  std::string result;
  result.reserve(s.size() + count * replacement.size());
  size_t from = 0;
  // The search goes on in the source after each match, so a replacement that contains the pattern
  // is not expanded again.
  for (size_t at = s.find(pattern); at != std::string::npos; at = s.find(pattern, from)) {
    result.append(s, from, at - from);
    result += replacement;
    from = at + pattern.size();
  }
  result.append(s, from, std::string::npos);
  *out = std::move(result);
  return true;
}

int SetWorkingDirectory(const char *path) {
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return -1;
  }
  TESK_TRACE(LibHdfsApi, Debug, "-- Enter setWorkingDirectory -- origpath: %s", path);
  const char *stripped = StripUriPrefix(path);
  if (stripped == nullptr || *stripped == '\0') {
    errno = EINVAL;
    return -1;
  }
  TESK_TRACE(LibHdfsApi, Debug, "-- setWorkingDirectory -- origpath: %s, adjustedpath #1: %s",
             path, stripped);
  std::string joined = stripped;
  if (stripped[0] != '/') {
    // WorkingDirectory takes the lock itself, so it must not be held here: std::mutex is not
    // recursive. With "/user/x" current, "data" becomes "/user/x/data".
    joined = WorkingDirectory() + "/" + stripped;
  }
  if (joined.size() > 4095) {  // refused, never cut to another directory
    errno = ENAMETOOLONG;
    return -1;
  }
  TESK_TRACE(LibHdfsApi, Debug, "-- setWorkingDirectory -- origpath: %s, adjustedpath #2: %s",
             path, joined);
  const std::string &user = ProcessUserName();
  if (user.empty()) {
    errno = ENOMEM;
    return -1;
  }
  std::string expanded;
  if (!ReplaceAll(joined, "$USERNAME", user, &expanded)) {
    errno = ENOMEM;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(DirLock());
    Dir() = expanded;
  }
  TESK_TRACE(LibHdfsApi, Debug, "-- Exit setWorkingDirectory -- origpath: %s, workingDir: %s",
             path, expanded);
  return 0;
}

std::string WorkingDirectory() {
  std::lock_guard<std::mutex> lock(DirLock());
  return Dir();
}

bool WorkingDirectoryEmpty() {
  std::lock_guard<std::mutex> lock(DirLock());
  return Dir().empty();
}

bool CopyWorkingDirectory(char *buffer, size_t size) {
  std::lock_guard<std::mutex> lock(DirLock());
  const std::string &dir = Dir();
  // The terminator counts: a 10-character directory needs size 11. On false the buffer is
  // untouched.
  if (dir.size() + 1 > size) return false;
  memcpy(buffer, dir.c_str(), dir.size() + 1);
  return true;
}

}  // namespace tesk
