#include "jni/jni_shared_routines.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/compression/compression_type.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

struct FidFields {
  jfieldID cid, cinum, uniq, offset;
};
std::atomic<FidFields *> g_fid_fields{nullptr};

const FidFields *FidFieldsOf(JNIEnv *env, jobject object) {
  if (FidFields *fields = g_fid_fields.load(std::memory_order_acquire)) return fields;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (FidFields *fields = g_fid_fields.load(std::memory_order_relaxed)) return fields;
  auto *fields = new FidFields();
  jclass cls = env->GetObjectClass(object);
  fields->cid = env->GetFieldID(cls, "cid", "I");
  if (!fields->cid) ClearPendingException(env);
  fields->cinum = env->GetFieldID(cls, "cinum", "I");
  if (!fields->cinum) ClearPendingException(env);
  fields->uniq = env->GetFieldID(cls, "uniq", "I");
  if (!fields->uniq) ClearPendingException(env);
  fields->offset = env->GetFieldID(cls, "offset", "J");
  if (!fields->offset) ClearPendingException(env);
  env->DeleteLocalRef(cls);
  g_fid_fields.store(fields, std::memory_order_release);
  return fields;
}

struct PageFields {
  jfieldID compressed, buffer, validStart, validLen, pageId;
};
std::atomic<PageFields *> g_page_fields{nullptr};

jfieldID FieldOrNull(JNIEnv *env, jclass cls, const char *name, const char *signature) {
  jfieldID id = env->GetFieldID(cls, name, signature);
  if (!id) ClearPendingException(env);
  return id;
}

const PageFields *PageFieldsOf(JNIEnv *env, jobject object) {
  if (PageFields *fields = g_page_fields.load(std::memory_order_acquire)) return fields;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (PageFields *fields = g_page_fields.load(std::memory_order_relaxed)) return fields;
  auto *fields = new PageFields();
  jclass cls = env->GetObjectClass(object);
  fields->compressed = FieldOrNull(env, cls, "isCompressed", "Z");
  fields->buffer = FieldOrNull(env, cls, "bbuf", "Ljava/nio/ByteBuffer;");
  fields->validStart = FieldOrNull(env, cls, "validStart", "I");
  fields->validLen = FieldOrNull(env, cls, "validLen", "I");
  fields->pageId = FieldOrNull(env, cls, "pageId", "J");
  env->DeleteLocalRef(cls);
  g_page_fields.store(fields, std::memory_order_release);
  return fields;
}

}  // namespace

int ParseFidText(const char *text, fs::FidMsg *fid) {
  unsigned cid = 0, cinum = 0, uniq = 0;
  if (!text || std::sscanf(text, "%u.%u.%u", &cid, &cinum, &uniq) != 3) {
    TESK_TRACE(JniCommon, Error, "Could not parse fid %s", text ? text : "(null)");
    return kInvalid;
  }
  fid->set_cid(cid);
  fid->set_cinum(cinum);
  fid->set_uniq(uniq);
  return 0;
}

int JniGetCompressionId(JNIEnv *env, jstring name, uint8_t *type) {
  Utf8 text(env, name);
  if (!text.get()) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "GetCompressionId failed, could not get name from java string ");
    return -1;
  }
  *type = 0;
  for (int candidate = 0; candidate <= 3; ++candidate) {
    if (std::strncmp(text.get(), CompressionTypeName(candidate), 8) == 0) {
      *type = static_cast<uint8_t>(candidate);
      return 0;
    }
  }
  TESK_TRACE(JniCommon, Error, "get compressorType failed, invalid compression type");
  return -1;
}

jstring JniCompressionName(JNIEnv *env, int type) {
  return env->NewStringUTF(CompressionTypeName(type));
}

void JniCountFileType(int file_type, FileTypeCounts *counts) {
  ++counts->total;
  switch (file_type) {
    case 1: ++counts->files; break;
    case 2: ++counts->directories; break;
    case 3: ++counts->symlinks; break;
    case 4: ++counts->volume_links; break;
    case 5: ++counts->kv_stores; break;
    case 11: ++counts->devices; break;
    default: break;
  }
}

void JniReadFidObject(JNIEnv *env, jobject fid_object, JavaFid *out) {
  if (!fid_object) {
    out->offset = -1;
    return;
  }
  const FidFields *fields = FidFieldsOf(env, fid_object);
  if (fields->cid) out->cid = static_cast<uint32_t>(env->GetIntField(fid_object, fields->cid));
  if (fields->cinum)
    out->cinum = static_cast<uint32_t>(env->GetIntField(fid_object, fields->cinum));
  if (fields->uniq) out->uniq = static_cast<uint32_t>(env->GetIntField(fid_object, fields->uniq));
  if (fields->offset) out->offset = env->GetLongField(fid_object, fields->offset);
}

bool JniReadPageObject(JNIEnv *env, jobject page, JavaPage *out) {
  if (!page) return false;
  const PageFields *f = PageFieldsOf(env, page);
  if (f->compressed) out->compressed = env->GetBooleanField(page, f->compressed) != JNI_FALSE;
  if (f->buffer) out->buffer = env->GetObjectField(page, f->buffer);
  if (f->validStart) out->validStart = env->GetIntField(page, f->validStart);
  if (f->validLen) out->validLen = env->GetIntField(page, f->validLen);
  if (f->pageId) out->pageId = env->GetLongField(page, f->pageId);
  return true;
}

bool JniSetPageBuffer(JNIEnv *env, jobject page, jobject buffer) {
  const PageFields *f = PageFieldsOf(env, page);
  if (!f->buffer) return false;
  env->SetObjectField(page, f->buffer, buffer);
  return true;
}

void JniWriteFidObject(JNIEnv *env, jobject fid_object, const JavaFid &in) {
  if (!fid_object) return;
  const FidFields *fields = FidFieldsOf(env, fid_object);
  if (fields->cid) env->SetIntField(fid_object, fields->cid, static_cast<jint>(in.cid));
  if (fields->cinum) env->SetIntField(fid_object, fields->cinum, static_cast<jint>(in.cinum));
  if (fields->uniq) env->SetIntField(fid_object, fields->uniq, static_cast<jint>(in.uniq));
  if (fields->offset) env->SetLongField(fid_object, fields->offset, in.offset);
}

}  // namespace jni
}  // namespace tesk
