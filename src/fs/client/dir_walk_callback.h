// The caller's record of one directory walk: the function called for each
// entry, the caller's data, whether the walk descends into directories,
// and the stop request the function may set.
#pragma once

#include <atomic>
#include <string>

#include "common.pb.h"

namespace tesk {

class FennClient;
struct FileAttr;
struct DirWalkCallback;

// One entry of a walk, valid only during the call.
struct DirWalkEntry {
  FennClient *client = nullptr;        // the client that serves the entry
  const fs::FidMsg *parentFid = nullptr;  // null for the starting path
  const fs::FidMsg *fid = nullptr;
  const std::string *path = nullptr;
  const FileAttr *attributes = nullptr;
  DirWalkCallback *callback = nullptr;
};

struct DirWalkCallback {
  using Function = int (*)(const DirWalkEntry &entry, void *userData);

  Function function = nullptr;
  void *userData = nullptr;
  bool recursive = false;
  std::atomic<bool> stop{false};

  DirWalkCallback *Init(Function fn, void *data, bool descend) {
    function = fn;
    userData = data;
    recursive = descend;
    stop = false;
    return this;
  }
  void SetStop(bool value) { stop = value; }
  // Calls the function unless the walk was asked to stop: its result, or
  // 0 when nothing was called.
  int Visit(const DirWalkEntry &entry) {
    if (stop || function == nullptr) return 0;
    return function(entry, userData);
  }
};

// The callback of a walk that only looks.
inline int NoOpCallback(const DirWalkEntry &, void *) { return 0; }

}  // namespace tesk
