// The caller's identity as a front end knows it (a Java user object, a C
// connection's user), and the rule that turns it into the calling thread's
// user before an operation runs.
#pragma once

#include <cstdint>

namespace tesk {

class FennClient;

class ApiCommonUserInfo {
 public:
  virtual ~ApiCommonUserInfo() = default;
  virtual bool IsImpersonatedUser() = 0;
  virtual uint32_t GetUserID() = 0;
  virtual void SetUserID(uint32_t uid) = 0;
  // Null when the caller gives no groups.
  virtual const uint32_t *GetGroupIDList() = 0;
  virtual int32_t GetGroupIDCount() = 0;
  // 0, or -1 when the front end cannot take the value.
  virtual int SetGroupIDList(const uint32_t *gids, int32_t count) = 0;
  virtual int SetEncryptedImpersonationMsg(const uint8_t *bytes, int32_t length) = 0;
  virtual const uint8_t *GetEncryptedImpersonationMsg() = 0;
  virtual int32_t GetEncryptedImpersonationMsgLength() = 0;
  virtual const char *userName() = 0;
  virtual const char *fullUserName() = 0;
};

// Refusal of an impersonated user the client may not act for.
constexpr int kImpersonationRefused = 243;

// Sets the calling thread's user for operations on `client`: none, a user
// that is not impersonated, or a client that may not act for others give
// the client's default user; an impersonated user is taken only after the
// client's impersonation rule allows its uid. 0, kImpersonationRefused
// (the thread's user left as it was), or 22 without a client.
int ApiCommonSetThreadUser(FennClient *client, ApiCommonUserInfo *user);

}  // namespace tesk
