// One Java user-information object seen through the native identity
// interface for the length of one native call: values are fetched from
// Java on first use and pinned until the adapter is destroyed.
#pragma once

#include <jni.h>

#include <cstdint>

#include "jni/jni_support.h"
#include "table/common/api_common_user.h"

namespace tesk {
namespace jni {

class TeskJniUserInfo : public ApiCommonUserInfo {
 public:
  TeskJniUserInfo(JNIEnv *env, jobject user, const UGIFieldsInfo *fields)
      : env_(env), user_(user), fields_(fields) {}
  ~TeskJniUserInfo() override;
  TeskJniUserInfo(const TeskJniUserInfo &) = delete;
  TeskJniUserInfo &operator=(const TeskJniUserInfo &) = delete;

  bool IsImpersonatedUser() override;
  uint32_t GetUserID() override;
  void SetUserID(uint32_t uid) override;
  const uint32_t *GetGroupIDList() override;
  int32_t GetGroupIDCount() override { return groupCount_; }
  int SetGroupIDList(const uint32_t *gids, int32_t count) override;
  int SetEncryptedImpersonationMsg(const uint8_t *bytes, int32_t length) override;
  const uint8_t *GetEncryptedImpersonationMsg() override;
  int32_t GetEncryptedImpersonationMsgLength() override { return messageLength_; }
  const char *userName() override { return Chars(fields_->userName, &userName_, &userChars_); }
  const char *fullUserName() override {
    return Chars(fields_->fullUserName, &fullUserName_, &fullUserChars_);
  }

  // Whether a Java call threw (the exception is cleared and the value it
  // gave is not to be trusted).
  bool Failed() const { return failed_; }

 private:
  // Clears a pending exception and remembers it.
  void Check();
  const char *Chars(jfieldID field, jstring *text, const char **chars);

  JNIEnv *env_;
  jobject user_;
  const UGIFieldsInfo *fields_;
  jintArray groupArray_ = nullptr;
  jint *groupIds_ = nullptr;
  int32_t groupCount_ = 0;
  bool groupsFetched_ = false;
  jstring userName_ = nullptr;
  const char *userChars_ = nullptr;
  jstring fullUserName_ = nullptr;
  const char *fullUserChars_ = nullptr;
  jbyteArray messageArray_ = nullptr;
  jbyte *message_ = nullptr;
  int32_t messageLength_ = 0;
  bool messageFetched_ = false;
  bool failed_ = false;
};

}  // namespace jni
}  // namespace tesk
