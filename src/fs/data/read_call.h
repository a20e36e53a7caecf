// What one read call carries from piece to piece: the caller's choices and
// what the replies handed back.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

class Inode;

struct ReadCallState {
  Inode *inode = nullptr;
  const fs::FidMsg *fid = nullptr;  // without an inode: the file, or the parent with a name
  const char *name = nullptr;
  bool useInodeFid = false;
  bool skipCrc = false;
  bool forceRemote = false;
  bool failFast = false;
  bool streamMode = false;
  const char *tokenText = nullptr;
  uint64_t tokenValue = 0;
  // VCD attributes: asked for when the array is given.
  fs::VcdAttr *vcdAttrs = nullptr;
  int32_t vcdCapacity = 0;
  int32_t vcdCount = 0;
  uint64_t vcdCookie = 0;
  int64_t *extraOut = nullptr;
  // Bytes of the earlier pieces, and whether the current piece already
  // started again after a stale chunk fid.
  int64_t bytesSoFar = 0;
  bool staleRetried = false;
  // Attributes and child fid of the last reply that carried both.
  bool haveAttr = false;
  fs::AttrMsg attr;
  fs::FidMsg child;
};

}  // namespace tesk
