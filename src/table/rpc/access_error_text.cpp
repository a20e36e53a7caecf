/*
 * Words a failed call for the log, with the user's name looked up from the uid. With a table, its
 * info object does the formatting; without one, AccessErrorText does it and the family stays
 * empty.
 */
#include "table/rpc/access_error_text.h"

#include "fs/cache/id_name_tables.h"
#include "platform/api_common_error_string.h"
#include "table/key_log_text.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

const char *ActionText(int action) {
  switch (action) {
    case fs::AccessResponse::READ: return "READ";
    case fs::AccessResponse::WRITE: return "WRITE";
    case fs::AccessResponse::APPEND: return "APPEND";
    // An unknown action leaves the field empty, as in "action=, user=".
    default: return "";
  }
}

}  // namespace

std::string AccessErrorText(const char *user, int error, const fs::AccessResponse *access,
                            const std::string &family) {
  if (access == nullptr) {
    return std::string(ApiCommonErrorString(error)) + " " + std::to_string(error);
  }
  // From here on `error` is not used; the 13 is fixed text.
  std::string text = "Permission denied(13), action=";
  if (access->has_action()) text += ActionText(access->action());
  text += ", user=";
  text += user != nullptr ? user : "";
  text += ", family=" + family + ":";
  // Without a qualifier the text ends at the colon, as in "family=cf:".
  if (!access->qualifier().empty()) text += KeyLogText(access->qualifier()).c_str();
  return text;
}

std::string TableAccessErrorText(TableHandle *table, uint32_t uid, int error,
                                 const fs::AccessResponse *access) {
  const std::string user = GetUserName(uid);
  if (table != nullptr) return table->info().FormatAccessError(user.c_str(), error, access);
  return AccessErrorText(user.c_str(), error, access, std::string());
}

}  // namespace tesk
