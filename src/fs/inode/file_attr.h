// The attributes a client caches for a file: the part of the attribute record
// that inodes and the name caches read. The client's full record (volume
// attributes, access-control flags) grows from this one.
#pragma once

#include <cstdint>
#include <string_view>

#include "common.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

// Longest file name; the name buffer holds it with its NUL.
constexpr size_t kMaxFileNameBytes = 255;

struct FileAttr {
  int32_t type = 0;     // fs::FileType
  int32_t subtype = 0;  // fs::FileSubType
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t fileSize = 0;
  uint64_t nblocks = 0;
  uint64_t lblocks = 0;
  uint64_t chunkSize = 0;
  int32_t replication = 0;
  int64_t atime = 0;  // milliseconds since the epoch
  int64_t mtime = 0;
  int64_t ctime = 0;
  PlainFid fid;
  PlainFid parentFid;
  bool filled = false;            // set from a server reply
  bool dataInPrimaryFid = true;   // the first 64 KiB live in the primary fid
  bool wireSecure = false;
  bool flag45 = false;
  bool compress = true;          // data blocks past the first 64 KiB may be compressed
  uint32_t compressionType = 0;  // fs::FileCompressionType
  uint32_t nlink = 0;
  bool flag33 = false;  // attribute fields 33 and 36, passed on as they come
  bool flag36 = false;
  bool diskFlush = false;
  int32_t devMajor = 0;
  int32_t devMinor = 0;
  uint32_t compositePolicyId = 0;  // 0: no security policies
  int32_t keyType = 0;             // fs::FSKeyType of a key-value store file (0: none)
  uint64_t direntCookie = 0;       // where a directory read found the entry
  // A volume link: the volume it mounts and the volume's root.
  bool isVolLink = false;
  int32_t volLinkType = 0;
  PlainFid volLinkTarget;
  char volLinkName[kMaxFileNameBytes + 1] = {};
  char name[kMaxFileNameBytes + 1] = {};

  // Stores `text` whole; false (name left as it was) when it is longer than
  // kMaxFileNameBytes.
  bool SetName(std::string_view text);
  std::string_view Name() const { return name; }
};

// Milliseconds of a wire time (seconds and units of 100 microseconds).
int64_t FileTimeToMs(const fs::FileTimeMsg &t);

// Applies every field the message carries to `attr` and sets its filled flag.
void AttrMsgToFileAttr(const fs::AttrMsg &msg, FileAttr *attr);

}  // namespace tesk
