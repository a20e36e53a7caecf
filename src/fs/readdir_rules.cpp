/*
 * Builds the first request of a directory listing and then turns that same message into the
 * request of each later page. FillReaddirRequest clears the message and sets the options that the
 * kind allows; AdvanceReaddirRequest changes only the cookie and, for the kinds that grow, num6.
 * The message is thus the only state between pages, and everything else set at the start carries
 * over.
 */
#include "fs/readdir_rules.h"

namespace tesk {

namespace {

bool LimitGrows(ListingKind kind) {
  return kind == ListingKind::kFull || kind == ListingKind::kAsync;
}

}  // namespace

uint32_t ReaddirCount(uint32_t callerCount) {
  return callerCount != 0 ? callerCount : kReaddirDefaultCount;
}

uint32_t NextReaddirLimit(uint32_t previous) {
  // Multiplied in 64 bits because the product can wrap in 32: 0x40000000 * 4 would become 0 and
  // slip under the cap. From 65536 the limits run 262144, 1048576, and then stay there.
  const uint64_t next = uint64_t{previous} * 4;
  return next > kReaddirMaxLimit ? kReaddirMaxLimit : uint32_t(next);
}

void FillReaddirRequest(ListingKind kind, const fs::FidMsg &parent, uint64_t cookie,
                        const ListingOptions &options, const fs::CredentialsMsg &creds,
                        fs::ReaddirRequest *request) {
  request->Clear();
  *request->mutable_parent() = parent;
  request->set_cookie(cookie);
  *request->mutable_creds() = creds;
  const uint32_t callerLimit = options.limit != 0 ? options.limit : kReaddirFirstLimit;
  switch (kind) {
    case ListingKind::kFull:
      request->set_flag3(options.flag3);
      request->set_flag4(true);
      request->set_count(ReaddirCount(options.count));
      request->set_num6(callerLimit);
      if (options.flag8) request->set_flag8(true);
      break;
    case ListingKind::kShort:
      request->set_flag3(options.flag3);
      request->set_flag4(false);
      request->set_count(ReaddirCount(options.count));
      // The caller's limit is not taken here, and LimitGrows is false for this kind, so num6 keeps
      // this value on every page.
      request->set_num6(kReaddirFirstLimit);
      if (options.flag8) request->set_flag8(true);
      request->set_flag10(options.flag10);
      request->set_flag11(options.flag11);
      break;
    case ListingKind::kRecursiveRemoval:
      request->set_flag3(false);
      request->set_flag4(false);
      request->set_count(kReaddirDefaultCount);
      request->set_num6(kReaddirFirstLimit);
      break;
    case ListingKind::kAsync:
      request->set_flag3(true);
      request->set_flag4(true);
      request->set_count(kReaddirDefaultCount);
      request->set_num6(callerLimit);
      break;
  }
}

void AdvanceReaddirRequest(ListingKind kind, uint64_t lastCookie,
                           fs::ReaddirRequest *request) {
  request->set_cookie(lastCookie);
  // The previous limit is read back from the request, so this must be the message that
  // FillReaddirRequest filled.
  if (LimitGrows(kind)) request->set_num6(NextReaddirLimit(request->num6()));
}

}  // namespace tesk
