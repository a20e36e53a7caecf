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

// A device node, pipe or socket: both time stamps set to `now`; the device
// numbers and flag 6 (true) are always sent.
void FillCreateDevRequest(const fs::FidMsg &parent, const std::string &name,
                          fs::FileSubType subtype, int32_t major, int32_t minor,
                          uint32_t mode, const fs::CredentialsMsg &creds,
                          const fs::FileTimeMsg &now, fs::CreateDevRequest *request);

// A symbolic link: mode 0777, the target always present (also when empty),
// flag 4 present only when the caller wants the link's attributes back.
void FillSymlinkRequest(const fs::FidMsg &parent, const std::string &name,
                        const std::string &target, bool wantAttributes,
                        const fs::CredentialsMsg &creds, fs::SymlinkRequest *request);

// A fid of a created object with bit 31 set in any of its numbers is not a
// valid fid.
bool HasInvalidFidBits(const fs::FidMsg &fid);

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
