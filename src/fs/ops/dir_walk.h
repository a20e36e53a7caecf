// A depth-first walk over a directory tree that calls a caller's function
// for the starting path and every entry below it. Symbolic links are
// followed to their targets, also into another cluster.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fs/ops/namespace_client.h"

namespace tesk {

class DirWalkCallback;

// One call of the walk's function; valid only during the call.
struct DirWalkEntry {
  NamespaceClient *client = nullptr;  // the client serving this entry
  const PlainFid *parentFid = nullptr;  // null for the starting path
  PlainFid fid;
  const std::string *path = nullptr;
  FileAttr *attr = nullptr;
  DirWalkCallback *callback = nullptr;
};

// Switches between clusters one resolution may make, and directory levels
// one walk may descend, before it fails with 114.
constexpr int kMaxDirWalkClusterSwitches = 8;
constexpr int kMaxDirWalkDepth = 256;

class DirWalkCallback {
 public:
  using Function = int (*)(const DirWalkEntry &entry, void *userData);
  // The client of the cluster a path leaving this one names, and the path
  // inside it; null when no client can be had.
  using ClusterResolver =
      std::function<NamespaceClient *(const std::string &trail, std::string *pathInCluster)>;

  // Readies the record for a new walk (a stop left by an earlier one is
  // cleared); the record itself.
  DirWalkCallback *Init(Function function, void *userData, bool recursive) {
    function_ = function;
    userData_ = userData;
    recursive_ = recursive;
    stop_ = false;
    depth_ = 0;
    return this;
  }
  void SetStop(bool value) { stop_ = value; }
  bool stop() const { return stop_; }
  bool recursive() const { return recursive_; }
  void SetClusterResolver(ClusterResolver resolver) { resolver_ = std::move(resolver); }

 private:
  friend int ForEachDirEntry(DirWalkCallback *, NamespaceClient *, const PlainFid *,
                             const std::string &, FileAttr *);
  friend int DirWalkVisit(DirWalkCallback *, const std::string &, PlainFid *, FileAttr *,
                          NamespaceClient **);

  Function function_ = nullptr;
  void *userData_ = nullptr;
  bool recursive_ = false;
  bool stop_ = false;
  int depth_ = 0;
  ClusterResolver resolver_;
};

// The function of a walk that only looks.
inline int NoOpCallback(const DirWalkEntry &, void *) { return 0; }

// Walks from `path` (the caller passes no fid and no attributes; nested
// levels pass the entry's). 22 for a fid without attributes or a path too
// long; otherwise the result of the last step.
int ForEachDirEntry(DirWalkCallback *callback, NamespaceClient *client, const PlainFid *dirFid,
                    const std::string &path, FileAttr *attr);

// Resolves `path` to its fid and attributes; `*client` is in/out: the
// client that served the path.
int DirWalkVisit(DirWalkCallback *callback, const std::string &path, PlainFid *fidOut,
                 FileAttr *attrOut, NamespaceClient **client);

}  // namespace tesk
