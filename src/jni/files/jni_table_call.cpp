#include "jni/files/jni_table_call.h"

#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/table_open.h"
#include "wire/extended_error.h"

namespace tesk {
namespace jni {

TableCall::TableCall(JNIEnv *env, jlong client, jstring path)
    : env_(env), client_(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(client))),
      ops_(JniNamespaceOf(client_)), path_(env, path) {}

TableCall::~TableCall() {
  if (inode_ == nullptr) return;
  if (DataPath *data = JniDataPathOf(client_)) data->CloseInode(inode_, flushOnClose_);
}

int TableCall::Open(jobject user) {
  if (ops_ == nullptr) return status_ = kInvalid;
  if ((status_ = SetThreadUser(env_, client_, user)) != 0) return status_;
  inode_ = OpenTable(ops_, path_.get(), &status_, &trail_);
  if (inode_ != nullptr) fid_ = inode_->primaryFid();
  return status_;
}

int TableCall::OpenFid(jobject user, const PlainFid &fid) {
  if (ops_ == nullptr) return status_ = kInvalid;
  if ((status_ = SetThreadUser(env_, client_, user)) != 0) return status_;
  inode_ = OpenTableWithFid(ops_, fid, nullptr, &status_, false);
  if (inode_ != nullptr) fid_ = fid;
  return status_;
}

int TableCall::OpenFidText(jobject user, const char *fidText) {
  if (ops_ == nullptr) return status_ = kInvalid;
  if ((status_ = SetThreadUser(env_, client_, user)) != 0) return status_;
  fs::FidMsg msg;
  if ((status_ = ParseFidText(fidText, &msg)) != 0) return status_;
  const PlainFid fid = ToPlainFid(msg);
  inode_ = OpenTableWithFid(ops_, fid, nullptr, &status_, false);
  if (inode_ != nullptr) fid_ = fid;
  return status_;
}

bool TableCall::PathRead(jstring path, const char *nullPath, const char *noChars) {
  if (path != nullptr && path_.get() != nullptr) return true;
  TESK_TRACE(JniCommon, Error, "%s", path == nullptr ? nullPath : noChars);
  status_ = kInvalid;
  return false;
}

TableHandle *TableCall::table() const { return inode_ != nullptr ? TableOf(inode_) : nullptr; }

Inode *TableCall::KeepOpen() {
  Inode *kept = inode_;
  inode_ = nullptr;
  if (kept != nullptr) RegisterJavaInode(kept);
  return kept;
}

void TableCall::Report(jobject result) {
  if (status_ == 0 || result == nullptr) return;
  const int status = status_ < 0 ? -status_ : status_;
  SetJniResultError(env_, status, result, status == kOtherCluster ? TrailCopy(trail_) : nullptr,
                    nullptr);
}

void TableCall::Report(jobject result, const fs::ExtendedError &extended) {
  if (status_ == 0 || result == nullptr) return;
  const int code = ExtendedErrorResult(extended);
  if (code == 0) return Report(result);
  SetJniResultErrorAndPolicy(env_, code, result,
                             status_ == kOtherCluster ? TrailCopy(trail_) : nullptr, nullptr,
                             static_cast<int>(extended.auxword()));
}

int JavaFidText(JNIEnv *env, jstring text, PlainFid *fid, const char *what) {
  Utf8 chars(env, text);
  if (chars.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", what);
    return kInvalid;
  }
  fs::FidMsg msg;
  if (const int error = ParseFidText(chars.get(), &msg)) return error;
  *fid = ToPlainFid(msg);
  return 0;
}

int OpenPathOrIndex(JNIEnv *env, TableCall &call, jstring indexFid, jobject user,
                    const char *what) {
  if (indexFid == nullptr) return call.Open(user);
  Utf8 chars(env, indexFid);
  if (chars.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", what);
    return call.Fail(kInvalid);
  }
  return call.OpenFidText(user, chars.get());
}

}  // namespace jni
}  // namespace tesk
