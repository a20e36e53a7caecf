// Directory listing requests: the options each kind of listing sends and
// the page sizes.
#pragma once

#include <cstdint>
#include <string_view>

#include "fileserver.pb.h"

namespace tesk {

constexpr uint32_t kReaddirDefaultCount = 16384;
constexpr uint32_t kReaddirFirstLimit = 65536;
constexpr uint32_t kReaddirMaxLimit = 1048576;

// "." and "..": the names of a directory itself and of its parent, which
// listings skip and removals refuse.
inline bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Entries asked for per page: the caller's count, or the default for 0.
uint32_t ReaddirCount(uint32_t callerCount);

// The growing limit of the next page of a listing: four times the previous
// one, at most kReaddirMaxLimit.
uint32_t NextReaddirLimit(uint32_t previous);

enum class ListingKind {
  kFull,               // synchronous listing with attributes
  kShort,              // synchronous short listing
  kRecursiveRemoval,   // listing inside a recursive directory removal
  kAsync,              // listing of the asynchronous layer
};

// The caller's choices; each kind takes only some of them.
struct ListingOptions {
  bool flag3 = false;
  uint32_t count = 0;   // 0: the default count
  uint32_t limit = 0;   // first num6; 0: kReaddirFirstLimit
  bool flag8 = false;   // sent only as true
  bool flag10 = false;  // short listing only
  bool flag11 = false;  // short listing only
};

// The first request of a listing of `parent` from `cookie` (0: the start).
void FillReaddirRequest(ListingKind kind, const fs::FidMsg &parent, uint64_t cookie,
                        const ListingOptions &options, const fs::CredentialsMsg &creds,
                        fs::ReaddirRequest *request);

// Turns `request` into the request of the next page, which continues after
// the entry with `lastCookie`; the full and asynchronous listings grow their
// limit.
void AdvanceReaddirRequest(ListingKind kind, uint64_t lastCookie,
                           fs::ReaddirRequest *request);

}  // namespace tesk
