// The caller's identity as a front end knows it (a Java user object, a C
// connection's user), the rule that turns it into the calling thread's
// user before an operation runs, the credentials a user would send, and the
// process identity a front end's configuration names.
#pragma once

#include "platform/error_numbers.h"

#include <cstdint>

namespace tesk {

namespace fs {
class CredentialsMsg;
}  // namespace fs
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
constexpr int kImpersonationRefused = -kDenied;

// Sets the calling thread's user for operations on `client`: none, a user
// that is not impersonated, or a client that may not act for others give
// the client's default user; an impersonated user is taken only after the
// client's impersonation rule allows its uid. 0, kImpersonationRefused
// (the thread's user left as it was), or 22 without a client.
int ApiCommonSetThreadUser(FennClient *client, ApiCommonUserInfo *user);

// Sets the calling thread's user from credentials a stream client holds:
// 0, or -1 for none, no client, or a uid the client's impersonation rule
// does not let it act for (the thread's user is then left as it was).
int ApiCommonSetThreadUserFromCredentials(FennClient *client,
                                          const fs::CredentialsMsg *credentials);

// Fills `user` with the credentials `client` would send for it: for an
// impersonated user those of its name (else of its full name), otherwise
// the calling thread's user. 0, the result of the last setter that ran,
// -1 when the object has no user name, or the credentials' error (22 for
// a name that cannot be resolved). The object is unchanged on failure.
int ApiCommonGetUserInfo(FennClient *client, ApiCommonUserInfo *user);

// Makes the named user and group (a null name: the platform layer's
// default) the process identity that the platform layer reports. Only the
// first call of the process takes effect; every call returns 0.
int ApiCommonSetSpoofedUser(const char *user, uint32_t uid, const char *group, uint32_t gid);
// Releases the process identity's name copies (final clean-up).
void ApiCommonFreeSpoofedUser();

}  // namespace tesk
