#include "table/c/c_user_info.h"

namespace tesk {

int TeskCUserInfo::SetGroupIDList(const uint32_t *gids, int32_t count) {
  if (count < 0 || (count > 0 && gids == nullptr)) return -1;
  gids_.assign(gids, gids + count);
  return 0;
}

int TeskCUserInfo::SetEncryptedImpersonationMsg(const uint8_t *bytes, int32_t length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
  message_.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
  return 0;
}

}  // namespace tesk
