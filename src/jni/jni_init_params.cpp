#include "jni/jni_init_params.h"

#include <mutex>
#include <optional>
#include <string>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

enum class Kind { kInt, kBool, kText };

// One Java field and where it goes in the record (a Java int lands in an
// int or, widened, in a 64-bit member).
struct Field {
  const char *name;
  Kind kind;
  int FennClientInitParams::*intMember;
  int64_t FennClientInitParams::*longMember;
  bool FennClientInitParams::*boolMember;
  void (*setText)(FennClientInitParams *, std::optional<std::string>);
};

constexpr Field Int(const char *name, int FennClientInitParams::*member) {
  return {name, Kind::kInt, member, nullptr, nullptr, nullptr};
}
constexpr Field Long(const char *name, int64_t FennClientInitParams::*member) {
  return {name, Kind::kInt, nullptr, member, nullptr, nullptr};
}
constexpr Field Bool(const char *name, bool FennClientInitParams::*member) {
  return {name, Kind::kBool, nullptr, nullptr, member, nullptr};
}
constexpr Field Text(const char *name,
                     void (*set)(FennClientInitParams *, std::optional<std::string>)) {
  return {name, Kind::kText, nullptr, nullptr, nullptr, set};
}

using P = FennClientInitParams;

// In the order the fields are read.
const Field kFields[] = {
    Text("allTrace", [](P *p, std::optional<std::string> v) { p->allTrace = std::move(v); }),
    Bool("aggregateWrites", &P::aggregateWrites),
    Int("dbPutBufSize", &P::dbPutBufSize),
    Int("dbPutThresholdMB", &P::dbPutThresholdMB),
    Int("dbPutThresholdSec", &P::dbPutThresholdSec),
    Int("dbTableSchemaTTLMillis", &P::dbTableSchemaTTLMillis),
    Int("dbTabletMapTTLMillis", &P::dbTabletMapTTLMillis),
    Int("dbTableCacheMaxLruSizeMB", &P::dbTableCacheMaxLruSizeMB),
    Int("dbTableCacheMaxSizeMB", &P::dbTableCacheMaxSizeMB),
    Bool("disableLocalIO", &P::disableLocalIO),
    Int("rpcServerSelectFuncType", &P::rpcServerSelectFuncType),
    Int("memPoolSize", &P::memPoolSize),
    Int("numWriters", &P::numWriters),
    Int("tabletLruLimitKB", &P::tabletLruLimitKB),
    Bool("readBuffering", &P::readBuffering),
    Int("rpcTimeoutSec", &P::rpcTimeoutSec),
    Bool("hardMount", &P::hardMount),
    Bool("setSeperateAuditPath", &P::setSeperateAuditPath),
    Int("slowOpsThreshold", &P::slowOpsThreshold),
    Int("spoofedGid", &P::spoofedGid),
    Text("spoofedGroup",
         [](P *p, std::optional<std::string> v) { p->spoofedGroup = v ? *v : std::string(); }),
    Int("spoofedUid", &P::spoofedUid),
    Text("spoofedUser",
         [](P *p, std::optional<std::string> v) { p->spoofedUser = v ? *v : std::string(); }),
    Int("blQueueSizeMB", &P::blQueueSizeMB),
    Int("blFlags", &P::blFlags),
    Int("numThreadPoolThreads", &P::numThreadPoolThreads),
    Int("maxThreadPoolQueueSize", &P::maxThreadPoolQueueSize),
    Int("maxThreadPoolBatchSize", &P::maxThreadPoolBatchSize),
    Int("highPriThreadPoolThreads", &P::highPriThreadPoolThreads),
    Int("dbAsyncWorkThreads", &P::dbAsyncWorkThreads),
    Bool("idleFlusherEnabled", &P::idleFlusherEnabled),
    Int("idleFlusherTimeout", &P::idleFlusherTimeout),
    Bool("flushUnaligned", &P::flushUnaligned),
    Bool("resolveUserAtServer", &P::resolveUserAtServer),
    Int("connectTimeout", &P::connectTimeout),
    Bool("useSingleKrellPort", &P::useSingleKrellPort),
    Bool("bindRetries", &P::bindRetries),
    Long("uidCacheTimeoutSeconds", &P::uidCacheTimeoutSeconds),
    Bool("flushInline", &P::flushInline),
    Bool("disableDirentCache", &P::disableDirentCache),
    Int("ticketRefreshInterval", &P::ticketRefreshInterval),
    Bool("shuffleGrixBindings", &P::shuffleGrixBindings),
    Bool("disableRdmaTransport", &P::disableRdmaTransport),
    Int("bindingInactiveThreshold", &P::bindingInactiveThreshold),
    Int("highMemoryThresholdPercentageToDie", &P::highMemoryThresholdPercentageToDie),
    Text("ssoTokenPath",
         [](P *p, std::optional<std::string> v) { p->ssoTokenPath = std::move(v); }),
    Bool("asyncSubscriptionCallbackEnabled", &P::asyncSubscriptionCallbackEnabled),
    Long("scanPrefetchBytes", &P::scanPrefetchBytes),
};
constexpr size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

const char *Signature(Kind kind) {
  switch (kind) {
    case Kind::kInt: return "I";
    case Kind::kBool: return "Z";
    default: return "Ljava/lang/String;";
  }
}

void LogMissingField(const char *name) {
  if (std::string(name) == "allTrace") {
    TESK_TRACE(Client, Error, "FennClientInitParams: Unable to get the allTrace fieldID from Java");
  } else if (std::string(name) == "setSeperateAuditPath") {
    TESK_TRACE(Client, Error,
               "FennClientInitParams: Unable to get setSeperateAuditPathfieldID from Java");
  } else {
    TESK_TRACE(Client, Error, "FennClientInitParams: Unable to get %s fieldID from Java", name);
  }
}

// The process-wide field ids; complete once every lookup succeeded.
struct FieldIds {
  jfieldID ids[kFieldCount] = {};
  bool complete = false;
};

const FieldIds *LookUpIds(JNIEnv *env, jclass cls) {
  static FieldIds cached;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (cached.complete) return &cached;
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (cached.ids[i] != nullptr) continue;
    cached.ids[i] = env->GetFieldID(cls, kFields[i].name, Signature(kFields[i].kind));
    if (cached.ids[i] == nullptr) {
      ClearPendingException(env);
      LogMissingField(kFields[i].name);
      return nullptr;
    }
  }
  cached.complete = true;
  return &cached;
}

std::optional<std::string> TextField(JNIEnv *env, jobject object, jfieldID id) {
  auto text = static_cast<jstring>(env->GetObjectField(object, id));
  if (text == nullptr) return std::nullopt;
  std::optional<std::string> value;
  {
    Utf8 chars(env, text);
    if (chars.get() != nullptr) value = std::string(chars.get(), chars.size());
  }
  env->DeleteLocalRef(text);
  return value;
}

}  // namespace

FennClientInitParams JavaInitParams() {
  FennClientInitParams params;
  for (const Field &field : kFields) {
    if (field.intMember != nullptr) params.*field.intMember = 0;
    if (field.longMember != nullptr) params.*field.longMember = 0;
    if (field.boolMember != nullptr) params.*field.boolMember = false;
    if (field.setText != nullptr) field.setText(&params, std::nullopt);
  }
  params.numThreads = 0;
  params.rpcTimeoutExplicit = false;
  params.hardMountExplicit = false;
  return params;
}

FennClientInitParams *ReadFennClientInitParams(FennClientInitParams *params, JNIEnv *env,
                                               jobject object) {
  *params = JavaInitParams();
  jclass cls = object != nullptr ? env->GetObjectClass(object) : nullptr;
  if (cls == nullptr) {
    TESK_TRACE(Client, Error,
               "FennClientInitParams: Unable to get the FennClientInitParams class from Java");
    return params;
  }
  const FieldIds *ids = LookUpIds(env, cls);
  env->DeleteLocalRef(cls);
  if (ids == nullptr) return params;
  for (size_t i = 0; i < kFieldCount; ++i) {
    const Field &field = kFields[i];
    const jfieldID id = ids->ids[i];
    switch (field.kind) {
      case Kind::kInt: {
        const int value = env->GetIntField(object, id);
        if (field.intMember != nullptr) params->*field.intMember = value;
        else params->*field.longMember = value;
        break;
      }
      case Kind::kBool:
        params->*field.boolMember = env->GetBooleanField(object, id) == JNI_TRUE;
        break;
      case Kind::kText:
        field.setText(params, TextField(env, object, id));
        break;
    }
  }
  return params;
}

}  // namespace jni
}  // namespace tesk
