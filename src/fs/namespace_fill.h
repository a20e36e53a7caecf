// Filling of the requests that create directory entries and unnamed files.
#pragma once

#include <cstdint>
#include <optional>

#include "fileserver.pb.h"

namespace tesk {

// A time stamp of the client's clock: whole seconds and hundreds of
// microseconds of `realtimeNanos` (nanoseconds since 1970).
fs::FileTimeMsg FileTimeFromNanos(int64_t realtimeNanos);

// Mode and owner of a new object: the owner is the user of `creds`, the
// group its first group id (left unset when it has none).
void SetNewObjectOwner(uint32_t mode, const fs::CredentialsMsg &creds,
                       fs::SetattrMsg *sattr);

struct CreateFileArgs {
  uint32_t mode = 0;
  std::optional<uint64_t> chunkSize;  // when the caller gives one
  bool wantNum6 = false;              // the caller asks for num6 of the reply
};

// A regular-file create: both time stamps set to `now`, flag 3 true, flag 6
// present only when the caller asks for num6.
void FillCreateRequest(const fs::FidMsg &parent, const std::string &name,
                       const CreateFileArgs &args, const fs::CredentialsMsg &creds,
                       const fs::FileTimeMsg &now, fs::CreateRequest *request);

struct MkdirArgs {
  uint32_t mode = 0;
  std::optional<bool> compression;
  std::optional<uint64_t> chunkSize;
  bool wantNum6 = false;
};

// A directory creation: no time stamps, flag 3 true, flag 7 present only
// when the caller asks for num6.
void FillMkdirRequest(const fs::FidMsg &parent, const std::string &name,
                      const MkdirArgs &args, const fs::CredentialsMsg &creds,
                      fs::MkdirRequest *request);

// The attributes of a new volume link: mode 0666, the owner of `creds`, and
// the link kind writable or mirror with the caller's second choice.
void SetVolumeLinkAttributes(bool writable, bool flag4, const fs::CredentialsMsg &creds,
                             fs::SetattrMsg *sattr);

struct DanglingFileArgs {
  uint32_t cid = 0;
  fs::FileType fileType = fs::FTRegular;
  uint64_t chunkSize = 0;          // sent also when 0
  uint32_t compressionType = 0;    // FileCompressionType; FCT_OFF sends none
  std::optional<fs::FileSubType> subtype;
  std::optional<fs::FidMsg> owner;  // object that owns the file (a tablet)
  std::optional<uint64_t> chunkIndex;
};

// An unnamed file with a time-out of 7200 s that deletes itself. Only
// regular files and filelets can be made this way: EINVAL otherwise, with
// `request` untouched.
int FillDanglingCreateRequest(const DanglingFileArgs &args,
                              const fs::CredentialsMsg &creds,
                              fs::CreateDanglingWithTimeoutRequest *request);

}  // namespace tesk
