// Paths of the C API: the teskfs URI prefix, relative paths joined to the
// working directory, global paths ("/tesk/<cluster>/...") and the client
// of a URI or of a link into another cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk {

struct HdfsClient;

constexpr size_t kHdfsPathBuffer = 4096;
constexpr uint16_t kDefaultGrixPort = 7222;
// Links into other clusters one call follows before it gives up (ELOOP).
constexpr int kMaxClusterHops = 8;

// The path part of `text` (pointer into it), or null when it is a URI of
// another scheme or a teskfs URI without a path.
const char *StripUriPrefix(const char *text);

// The export's path preparation: 0 with the cluster path in `*out`, or
// -1 with errno 22 (and the log line), or 36 when a relative path joined to
// the working directory (with `copyLimit`, any path) does not fit the
// 4096-byte path buffer.
int PreparePath(const char *path, std::string *out, bool copyLimit = false);
// Joins a relative path to the working directory (no URI rule).
std::string JoinToWorkingDirectory(const char *path);

// Runs of '/' become one; a trailing '/' goes (a lone "/" stays). 0, or -1
// with errno 22 for an empty path.
int NormalizePath(std::string *path);

bool IsGlobalPath(const std::string &path);
// The cluster of a path: its global cluster name, else the default one.
// False when there is none.
bool GetClusterNameFromPath(const std::string &path, std::string *name);
// The same for the asynchronous API, which may ask before the library
// started (the configuration files are then read for the default name);
// *isGlobal tells whether the name came from a global path (left as it was
// when a global path names no cluster).
bool GetClusterNameFromPathEx(const std::string &path, std::string *name, bool *isGlobal);

// The parts of a teskfs URI: false for a text that does not parse or has
// another scheme. `port` is 7222 when the URI gives none above 0.
bool ParseTeskfsUri(const char *text, std::string *host, uint16_t *port, std::string *path);

// The client of a URI or path with one reference taken, or null with errno.
HdfsClient *GetClientForUri(const char *text);

// The client a call works through: the handle's, then the clients of the
// links into other clusters it followed (their references are given back
// when the call ends).
class CallClient {
 public:
  explicit CallClient(HdfsClient *start) : current_(start) {}
  ~CallClient();
  CallClient(const CallClient &) = delete;
  CallClient &operator=(const CallClient &) = delete;

  HdfsClient *get() const { return current_; }
  HdfsClient *operator->() const { return current_; }
  // Follows a link (answer 136) to `target`: 0 with the new client, 136
  // when no client can be had, 40 (ELOOP) after kMaxClusterHops.
  int Follow(std::string *target);

 private:
  HdfsClient *current_;
  std::vector<HdfsClient *> taken_;
};

}  // namespace tesk
