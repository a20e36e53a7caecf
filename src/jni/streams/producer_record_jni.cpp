#include "jni/streams/producer_record_jni.h"

#include <mutex>

#include "jni/jni_support.h"
#include "jni/streams/jni_stream_side.h"
#include "platform/check.h"
#include "streams/producer/record_batch.h"

namespace tesk {
namespace jni {

namespace {

constexpr jsize kRecordsPerCall = 400;

struct ProducerCallbacks {
  jmethodID handle = nullptr;
  jclass resultClass = nullptr;  // global reference
  bool ok = false;
};
ProducerCallbacks g_callbacks;
std::once_flag g_callbacksOnce;

// One Java call of completions being gathered.
struct JavaCall {
  JniSendContext *context = nullptr;
  int32_t error = 0;
  std::vector<jlong> offsets;
  std::vector<jlong> timestamps;
  std::vector<jint> indexes;  // into the context's results
};

void SendCall(JNIEnv *env, const JavaCall &call, int32_t partition) {
  const jsize k = static_cast<jsize>(call.offsets.size());
  if (k == 0 || env == nullptr || !g_callbacks.ok) return;
  if (env->PushLocalFrame(k + 8) != 0) {
    ClearPendingException(env);
    return;
  }
  jlongArray offsets = env->NewLongArray(kRecordsPerCall);
  jlongArray timestamps = env->NewLongArray(kRecordsPerCall);
  jobjectArray results = env->NewObjectArray(kRecordsPerCall, g_callbacks.resultClass, nullptr);
  if (offsets != nullptr && timestamps != nullptr && results != nullptr) {
    env->SetLongArrayRegion(offsets, 0, k, call.offsets.data());
    env->SetLongArrayRegion(timestamps, 0, k, call.timestamps.data());
    for (jsize i = 0; i < k; ++i) {
      jobject result = env->GetObjectArrayElement(call.context->results(), call.indexes[i]);
      env->SetObjectArrayElement(results, i, result);
      env->DeleteLocalRef(result);
    }
    env->CallVoidMethod(call.context->producer(), g_callbacks.handle, k, offsets, timestamps,
                        results, partition, call.error);
  }
  ClearPendingException(env);
  env->PopLocalFrame(nullptr);
}

}  // namespace

bool CacheProducerCallbacks(JNIEnv *env, jobject producer) {
  std::call_once(g_callbacksOnce, [&] {
    std::lock_guard<std::mutex> lock(JniSupportMutex());
    jclass cls = env->GetObjectClass(producer);
    g_callbacks.handle = env->GetMethodID(
        cls, "handleJniCallbacks", "(I[J[J[Lcom/tesk/fs/jni/TolvanProducerResult;II)V");
    env->DeleteLocalRef(cls);
    jclass result = env->FindClass("com/tesk/fs/jni/TolvanProducerResult");
    if (result != nullptr) {
      g_callbacks.resultClass = static_cast<jclass>(env->NewGlobalRef(result));
      env->DeleteLocalRef(result);
    }
    ClearPendingException(env);
    g_callbacks.ok = g_callbacks.handle != nullptr && g_callbacks.resultClass != nullptr;
  });
  return g_callbacks.ok;
}

JniSendContext::JniSendContext(JNIEnv *env, jobject producer, int64_t callIdentity,
                               jobjectArray results, jbyteArray bytes, int32_t byteCount,
                               int32_t records)
    : producer_(env->NewGlobalRef(producer)),
      results_(static_cast<jobjectArray>(env->NewGlobalRef(results))),
      callIdentity_(callIdentity),
      bytes_(static_cast<size_t>(byteCount)),
      refs_(records) {
  if (byteCount > 0) {
    env->GetByteArrayRegion(bytes, 0, byteCount, reinterpret_cast<jbyte *>(bytes_.data()));
  }
}

void JniSendContext::Release(JNIEnv *env) {
  const int32_t left = refs_.fetch_sub(1) - 1;
  TESK_CHECK_TEXT(left >= 0, "newCnt >= 0");
  if (left != 0) return;
  if (env == nullptr) env = StreamThreadEnv();
  if (env != nullptr) {
    env->DeleteGlobalRef(producer_);
    env->DeleteGlobalRef(results_);
  }
  delete this;
}

ProducerRecordJNI::ProducerRecordJNI(JniSendContext *context, JniPart topic, JniPart key,
                                     JniPart value, int32_t headerCount,
                                     std::unique_ptr<int32_t[]> headersInfo, int32_t partition,
                                     int64_t timestamp, int32_t resultIndex)
    : context_(context),
      topicName_(reinterpret_cast<const char *>(context->bytes()) + topic.offset,
                 static_cast<size_t>(topic.length)),
      partition_(partition),
      timestamp_(timestamp),
      key_(At(key.offset, key.length)),
      keyLength_(key.length),
      value_(At(value.offset, value.length)),
      valueLength_(value.length),
      numHeaders_(headerCount > 0 ? headerCount : 0),
      headersInfo_(std::move(headersInfo)),
      resultIndex_(resultIndex) {
  if (headerCount <= 0) {
    TESK_CHECK_TEXT(headersInfo_ == nullptr, "headersInfo == NULL");
    return;
  }
  headerPtrs_ = std::make_unique<const uint8_t *[]>(2 * static_cast<size_t>(numHeaders_));
  for (int32_t i = 0; i < numHeaders_; ++i) {
    const int32_t *info = &headersInfo_[4 * static_cast<size_t>(i)];
    headerPtrs_[2 * static_cast<size_t>(i)] = At(info[0], info[1]);
    headerPtrs_[2 * static_cast<size_t>(i) + 1] = At(info[2], info[3]);
  }
}

const uint8_t *ProducerRecordJNI::At(int32_t offset, int32_t length) const {
  return length > 0 ? context_->bytes() + offset : nullptr;
}

int32_t ProducerRecordJNI::HeaderIndex(int32_t i) const {
  TESK_CHECK_TEXT(i >= 0 && i < numHeaders_, "index < numHeaders_");
  return i;
}

const uint8_t *ProducerRecordJNI::GetHeaderKey(int32_t i) {
  return headerPtrs_[2 * static_cast<size_t>(HeaderIndex(i))];
}
const uint8_t *ProducerRecordJNI::GetHeaderValue(int32_t i) {
  return headerPtrs_[2 * static_cast<size_t>(HeaderIndex(i)) + 1];
}
int32_t ProducerRecordJNI::GetHeaderKeyLength(int32_t i) {
  return headersInfo_[4 * static_cast<size_t>(HeaderIndex(i)) + 1];
}
int32_t ProducerRecordJNI::GetHeaderValueLength(int32_t i) {
  return headersInfo_[4 * static_cast<size_t>(HeaderIndex(i)) + 3];
}

void ProducerRecordJNI::Release(void *env) { context_->Release(static_cast<JNIEnv *>(env)); }

void ProducerRecordJNI::OnCompletion(const RunResults *result, ProducerRecordBatch *runs,
                                     int runCount, int32_t partition, int32_t error, void *env) {
  // Completions on a thread the caller did not attach (a topic dropped by
  // the refresher) attach it: the Java side hears every record.
  auto *jenv = env != nullptr ? static_cast<JNIEnv *>(env) : StreamThreadEnv();
  env = jenv;
  JavaCall call;
  std::vector<ProducerRecordJNI *> completed;
  ProducerRecordBatch *run = runs;
  for (int i = 0; i < runCount && run != nullptr; ++i, run = run->next) {
    // Each run (row) has its own answer: records of runs with different
    // answers go to Java in different calls.
    const int32_t runError = error != 0 || result == nullptr ? error : result->RunError(i);
    int64_t offset = runError == 0 && result != nullptr ? result->FirstOffset(i) : -1;
    const int64_t serverTime =
        runError == 0 && result != nullptr && result->HasTimestamps() ? result->Timestamp(i) : -1;
    for (RecordCompletion *link = run->head(); link != nullptr; link = link->next) {
      auto *record = static_cast<ProducerRecordJNI *>(link->record);
      if (call.context != nullptr &&
          (static_cast<jsize>(call.offsets.size()) == kRecordsPerCall ||
           call.context->callIdentity() != record->context_->callIdentity() ||
           call.error != runError)) {
        SendCall(jenv, call, partition);
        call = JavaCall();
      }
      call.context = record->context_;
      call.error = runError;
      int64_t timestamp = serverTime;
      if (run->timestampType() == 2) {
        timestamp = record->timestamp_ >= 0 ? record->timestamp_ : run->maxTimestamp();
      }
      call.offsets.push_back(offset);
      call.timestamps.push_back(timestamp);
      call.indexes.push_back(record->resultIndex_);
      record->claim = PoolClaim();
      if (runError == 0) ++offset;
      completed.push_back(record);
    }
  }
  SendCall(jenv, call, partition);
  // The records go, this one last (the caller holds it until we return).
  for (ProducerRecordJNI *record : completed) {
    if (record == this) continue;
    record->Release(env);
    delete record;
  }
  Release(env);
  delete this;
}

}  // namespace jni
}  // namespace tesk
