// The C API's caller identity: a user name and what the client resolved
// for it (uid, group ids, the encrypted impersonation message), and
// whether the user differs from the process's own. Both name slots answer
// with the one name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/common/api_common_user.h"

namespace tesk {

class TeskCUserInfo : public ApiCommonUserInfo {
 public:
  explicit TeskCUserInfo(const char *name) : name_(name != nullptr ? name : "") {}

  bool IsImpersonatedUser() override { return impersonating_; }
  uint32_t GetUserID() override { return uid_; }
  void SetUserID(uint32_t uid) override { uid_ = uid; }
  const uint32_t *GetGroupIDList() override { return gids_.empty() ? nullptr : gids_.data(); }
  int32_t GetGroupIDCount() override { return static_cast<int32_t>(gids_.size()); }
  int SetGroupIDList(const uint32_t *gids, int32_t count) override;
  int SetEncryptedImpersonationMsg(const uint8_t *bytes, int32_t length) override;
  const uint8_t *GetEncryptedImpersonationMsg() override {
    return message_.empty() ? nullptr : reinterpret_cast<const uint8_t *>(message_.data());
  }
  int32_t GetEncryptedImpersonationMsgLength() override {
    return static_cast<int32_t>(message_.size());
  }
  const char *userName() override { return name_.c_str(); }
  const char *fullUserName() override { return name_.c_str(); }

  void SetImpersonating(bool on) { impersonating_ = on; }

 private:
  std::string name_;
  uint32_t uid_ = 0;
  std::vector<uint32_t> gids_;
  bool impersonating_ = false;
  std::string message_;
};

}  // namespace tesk
