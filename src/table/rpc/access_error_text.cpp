#include "table/rpc/access_error_text.h"

#include "fs/client/user_lookup.h"
#include "platform/api_common_error_string.h"
#include "platform/log_escape.h"

namespace tesk {

namespace {

const char *ActionName(fs::AccessResponse::Action action) {
  switch (action) {
    case fs::AccessResponse::READ:
      return "read";
    case fs::AccessResponse::WRITE:
      return "write";
    case fs::AccessResponse::APPEND:
      return "append";
  }
  return "unknown";
}

}  // namespace

std::string FormatAccessError(const fs::AccessResponse *access, uint32_t uid, int error) {
  if (access == nullptr) return ApiCommonErrorString(error);
  char qualifier[128];
  EscapeSliceForLog(access->qualifier(), qualifier, sizeof qualifier);
  std::string text = "Permission denied(13), action=";
  text += ActionName(access->action());
  text += ", user=" + GetUserNameForUid(uid);
  text += ", family=" + std::to_string(access->familyid()) + ":" + qualifier;
  return text;
}

}  // namespace tesk
