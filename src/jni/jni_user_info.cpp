/*
 * Answers the identity layer's questions by calling methods and reading fields of one Java user
 * object. Group list, message and names are kept after a successful read and held until the
 * destructor; the uid and the impersonation flag are asked anew on each call. Exceptions from Java
 * calls are cleared and gathered in one flag, which the owner reads through Failed() once the work
 * is done.
 */
#include "jni/jni_user_info.h"

namespace tesk {
namespace jni {

// Lets the group list methods reinterpret jint arrays as uint32_t arrays without converting each
// element.
static_assert(sizeof(jint) == sizeof(uint32_t), "group ids cross the boundary as 32-bit ids");

// Pointers handed out by the getters end here. The buffers are released before the local
// references are deleted, because each release call needs its array or string.
TeskJniUserInfo::~TeskJniUserInfo() {
  if (groupIds_ != nullptr) env_->ReleaseIntArrayElements(groupArray_, groupIds_, 0);
  if (message_ != nullptr) env_->ReleaseByteArrayElements(messageArray_, message_, 0);
  if (userChars_ != nullptr) env_->ReleaseStringUTFChars(userName_, userChars_);
  if (fullUserChars_ != nullptr) env_->ReleaseStringUTFChars(fullUserName_, fullUserChars_);
  for (jobject ref : {static_cast<jobject>(groupArray_), static_cast<jobject>(messageArray_),
                      static_cast<jobject>(userName_), static_cast<jobject>(fullUserName_)}) {
    if (ref != nullptr) env_->DeleteLocalRef(ref);
  }
}

// Clearing matters because most JNI calls are not allowed while an exception is pending. The flag
// is never reset, so one throw marks the whole adapter as failed.
void TeskJniUserInfo::Check() {
  if (ClearPendingException(env_)) failed_ = true;
}

bool TeskJniUserInfo::IsImpersonatedUser() {
  const jboolean impersonated = env_->CallBooleanMethod(user_, fields_->IsImpersonatedUser);
  Check();
  return impersonated != JNI_FALSE;
}

uint32_t TeskJniUserInfo::GetUserID() {
  const jint uid = env_->CallIntMethod(user_, fields_->GetUserID);
  Check();
  return static_cast<uint32_t>(uid);
}

void TeskJniUserInfo::SetUserID(uint32_t uid) {
  env_->CallVoidMethod(user_, fields_->SetUserID, static_cast<jint>(uid));
  Check();
}

// The flag is set before the call, so a null or throwing answer is not asked for again. The count
// is filled only here: GetGroupIDCount gives 0 until this has run.
const uint32_t *TeskJniUserInfo::GetGroupIDList() {
  if (!groupsFetched_) {
    groupsFetched_ = true;
    groupArray_ = static_cast<jintArray>(env_->CallObjectMethod(user_, fields_->GetGroupIDList));
    Check();
    if (groupArray_ != nullptr) {
      groupIds_ = env_->GetIntArrayElements(groupArray_, nullptr);
      Check();
      if (groupIds_ != nullptr) groupCount_ = env_->GetArrayLength(groupArray_);
    }
  }
  return reinterpret_cast<const uint32_t *>(groupIds_);
}

// A count of 0 hands Java a null array. -1 means only that the array could not be allocated; a
// throwing Java setter still returns 0 and shows in Failed().
int TeskJniUserInfo::SetGroupIDList(const uint32_t *gids, int32_t count) {
  jintArray ids = nullptr;
  if (count != 0) {
    ids = env_->NewIntArray(count);
    if (ids == nullptr) {
      ClearPendingException(env_);
      return -1;
    }
    env_->SetIntArrayRegion(ids, 0, count, reinterpret_cast<const jint *>(gids));
  }
  env_->CallVoidMethod(user_, fields_->SetGroupIDList, ids);
  Check();
  if (ids != nullptr) env_->DeleteLocalRef(ids);
  return 0;
}

int TeskJniUserInfo::SetEncryptedImpersonationMsg(const uint8_t *bytes, int32_t length) {
  if (length <= 0) return 0;
  jbyteArray array = env_->NewByteArray(length);
  if (array == nullptr) {
    ClearPendingException(env_);
    return -1;
  }
  env_->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte *>(bytes));
  env_->CallVoidMethod(user_, fields_->SetEncryptedImpersonationMsg, array);
  Check();
  env_->DeleteLocalRef(array);
  return 0;
}

const uint8_t *TeskJniUserInfo::GetEncryptedImpersonationMsg() {
  if (!messageFetched_) {
    messageFetched_ = true;
    messageArray_ = static_cast<jbyteArray>(
        env_->CallObjectMethod(user_, fields_->GetEncryptedImpersonationMsg));
    Check();
    if (messageArray_ != nullptr) {
      message_ = env_->GetByteArrayElements(messageArray_, nullptr);
      Check();
      if (message_ != nullptr) messageLength_ = env_->GetArrayLength(messageArray_);
    }
  }
  return reinterpret_cast<const uint8_t *>(message_);
}

// The string reference doubles as the fetched mark, so a field that holds null is read again on
// each call.
const char *TeskJniUserInfo::Chars(jfieldID field, jstring *text, const char **chars) {
  if (*text == nullptr) {
    *text = static_cast<jstring>(env_->GetObjectField(user_, field));
    if (*text != nullptr) {
      *chars = env_->GetStringUTFChars(*text, nullptr);
      Check();
    }
  }
  return *chars;
}

}  // namespace jni
}  // namespace tesk
