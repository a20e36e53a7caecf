/*
 * Turns the path and URI texts of callers into cluster paths and finds the client that serves
 * them. PreparePath strips the URI prefix and joins relative paths to the working directory.
 * GetClientForUri goes by the host when the URI has one, and otherwise by the cluster name in the
 * path or the default name. CallClient builds on it to move one call from cluster to cluster, and
 * holds the references taken on the way until the call ends.
 */
#include "hdfs/hdfs_paths.h"

#include <strings.h>
#include <uriparser/Uri.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/fc_cluster_conf.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/working_directory.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

constexpr char kGlobalPrefix[] = "/tesk/";
// sizeof counts the ending NUL, so this is 6.
constexpr size_t kGlobalPrefixLength = sizeof(kGlobalPrefix) - 1;

// A uriparser range is a pair of pointers into the parsed text, both null for a part the URI
// lacks, which becomes an empty string.
std::string RangeText(const UriTextRangeA &range) {
  if (range.first == nullptr || range.afterLast == nullptr) return std::string();
  return std::string(range.first, range.afterLast);
}

HdfsClient *ClientOfClusterPath(const char *path) {
  std::string name;
  if (!GetClusterNameFromPath(path, &name) || name.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return GetClusterClient(name.c_str());
}

}  // namespace

const char *StripUriPrefix(const char *text) {
  if (text[0] == '/') return text;
  if (strncasecmp(text, "teskfs://", 9) == 0) return strchr(text + 9, '/');
  if (strncasecmp(text, "teskfs:", 7) == 0) return text + 7;
  if (strstr(text, "://") != nullptr) return nullptr;
  return text;
}

std::string JoinToWorkingDirectory(const char *path) {
  return WorkingDirectory() + "/" + path;
}

int PreparePath(const char *path, std::string *out, bool copyLimit) {
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return -1;
  }
  const char *stripped = StripUriPrefix(path);
  if (stripped == nullptr || *stripped == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "Failed to parse uri");
    errno = EINVAL;
    return -1;
  }
  // An absolute path is held to the limit only with `copyLimit`. The longest that passes has 4095
  // bytes, which leaves room for the ending NUL.
  const bool relative = stripped[0] != '/';
  *out = relative ? JoinToWorkingDirectory(stripped) : std::string(stripped);
  // A path that does not fit the path buffer is refused, never cut: a cut
  // path names another file.
  if ((relative || copyLimit) && out->size() >= kHdfsPathBuffer) {
    TESK_TRACE(LibHdfsApi, Error, "path too long: %zu bytes", out->size());
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int NormalizePath(std::string *path) {
  if (path->empty()) {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return -1;
  }
  std::string out;
  out.reserve(path->size());
  for (char c : *path) {
    // "//a///b/" becomes "/a/b/" here and loses its last '/' below; "//" becomes "/" and keeps it.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  *path = std::move(out);
  return 0;
}

bool IsGlobalPath(const std::string &path) {
  return path.compare(0, kGlobalPrefixLength, kGlobalPrefix) == 0;
}

bool GetClusterNameFromPath(const std::string &path, std::string *name) {
  if (!IsGlobalPath(path)) {
    FcClusterConf *conf = ProcessClusterConf();
    const char *defaultName = conf != nullptr ? conf->GetDefaultClusterName() : nullptr;
    if (defaultName == nullptr) return false;
    *name = defaultName;
    return true;
  }
  // Extra slashes before the name are skipped, so "/tesk//c1/x" gives "c1"; "/tesk/" alone names
  // no cluster.
  size_t start = path.find_first_not_of('/', kGlobalPrefixLength);
  if (start == std::string::npos) return false;
  const size_t end = path.find('/', start);
  *name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool GetClusterNameFromPathEx(const std::string &path, std::string *name, bool *isGlobal) {
  if (IsGlobalPath(path)) {
    if (!GetClusterNameFromPath(path, name)) return false;
    *isGlobal = true;
    return true;
  }
  *isGlobal = false;
  if (ProcessClusterConf() != nullptr) return GetClusterNameFromPath(path, name);
  // Lives only for this call, so the name it hands out is copied into the caller's string before
  // the return.
  FcClusterConf conf(nullptr);
  const char *defaultName = conf.GetDefaultClusterName();
  if (defaultName == nullptr) return false;
  *name = defaultName;
  return true;
}

HdfsClient *GetClientForUri(const char *text) {
  if (text == nullptr || *text == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL uri");
    errno = EINVAL;
    return nullptr;
  }
  if (text[0] == '/') return ClientOfClusterPath(text);
  std::string host, path;
  uint16_t port = 0;
  if (!ParseTeskfsUri(text, &host, &port, &path)) {
    errno = EINVAL;
    return nullptr;
  }
  if (host.empty()) {
    return strlen(text) > 9 ? ClientOfClusterPath(text + 9) : (errno = EINVAL, nullptr);
  }
  return ConnectToCluster(host.c_str(), port, false);
}

bool ParseTeskfsUri(const char *text, std::string *host, uint16_t *port, std::string *path) {
  UriUriA uri;
  const char *errorPos = nullptr;
  if (uriParseSingleUriA(&uri, text, &errorPos) != URI_SUCCESS) return false;
  const std::string scheme = RangeText(uri.scheme);
  *host = RangeText(uri.hostText);
  const std::string portText = RangeText(uri.portText);
  path->clear();
  for (const UriPathSegmentA *segment = uri.pathHead; segment != nullptr;
       segment = segment->next) {
    if (uri.absolutePath || uri.hostText.first != nullptr || segment != uri.pathHead) {
      *path += "/";
    }
    *path += RangeText(segment->text);
  }
  // The ranges point into the parsed URI, so the strings are copied out before this.
  uriFreeUriMembersA(&uri);
  if (scheme.size() < 6 || strncasecmp(scheme.c_str(), "teskfs", 6) != 0) return false;
  // 8000 is kept, while 0, a missing port and 70000 all become 7222.
  const int value = portText.empty() ? 0 : atoi(portText.c_str());
  *port = value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : kDefaultGrixPort;
  return true;
}

CallClient::~CallClient() {
  // Gives back only the clients gained by following links; the one passed to the constructor was
  // not taken here.
  for (HdfsClient *client : taken_) ReleaseClient(client);
}

int CallClient::Follow(std::string *target) {
  // With 8 clients already taken the ninth link is refused. On each failure current_ stays as it
  // was.
  if (static_cast<int>(taken_.size()) >= kMaxClusterHops) return ELOOP;
  if (target->empty()) {
    TESK_TRACE(LibHdfsApi, Error, "NULL uri");
    return kOtherCluster;
  }
  HdfsClient *next = GetClientForUri(target->c_str());
  target->clear();
  if (next == nullptr) return kOtherCluster;
  // The reference that GetClientForUri took passes to this list, and the destructor releases it.
  taken_.push_back(next);
  current_ = next;
  return 0;
}

}  // namespace tesk
