// Natives of com.tesk.security.JNISecurity: thin adapters over the Security
// instance of RPC instance 0. Errors go to the MutableErr holder or, for
// argument errors, as IllegalArgumentException; messages cross as their
// serialised bytes, keys as raw bytes.
#include "com_tesk_security_JNISecurity.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jni/jni_security_refs.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "security/server_key_fetch.h"

namespace tesk {
namespace jni {
namespace {

using fs::Security;

constexpr const char *kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr int kUnparsable = kConnectionReset;
constexpr int kKeyTypes = 4;

Security *Sec() { return Security::GetSecurityInstance(); }

bool ValidKeyType(jint type) { return type >= 0 && type < kKeyTypes; }

// Delivers a non-zero error to the holder.
void SetErr(JNIEnv *env, jobject err, int error) {
  static jmethodID set_value = nullptr;  // same value from concurrent first uses
  if (!err || error == 0 || env->ExceptionCheck()) return;
  if (!set_value) {
    jclass cls = env->GetObjectClass(err);
    set_value = env->GetMethodID(cls, "SetValue", "(I)V");
    env->DeleteLocalRef(cls);
    if (!set_value) {
      ClearPendingException(env);
      TESK_TRACE(JniCommon, Error, "Could not find JNI methodid for mutableIntSerValue method");
      return;
    }
  }
  env->CallVoidMethod(err, set_value, static_cast<jint>(error));
}

jbyteArray MessageBytes(JNIEnv *env, const google::protobuf::MessageLite &message, jobject err) {
  std::string bytes;
  if (!message.SerializeToString(&bytes)) {
    SetErr(env, err, kFault);
    return nullptr;
  }
  return NewBytes(env, bytes.data(), bytes.size());
}

template <typename Message>
bool ParseBytes(JNIEnv *env, jbyteArray array, Message *out) {
  const std::string bytes = BytesOf(env, array);
  return out->ParseFromString(bytes);
}

const unsigned char *U(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

std::vector<IpAddr> AddressesOf(JNIEnv *env, jobjectArray arrays) {
  std::vector<IpAddr> out;
  if (!arrays) return out;
  const jsize count = env->GetArrayLength(arrays);
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(arrays, i));
    const std::string bytes = BytesOf(env, element);
    if (element) env->DeleteLocalRef(element);
    IpAddr address;
    if (!IpAddr::FromRawBytes(bytes.data(), bytes.size(), &address)) address = IpAddr();
    out.push_back(address);
  }
  return out;
}

// Checks of the option queries: a missing argument, then parsing not done.
bool OptionArgumentsOk(JNIEnv *env, const char *native, bool present) {
  char message[128];
  if (!present) {
    std::snprintf(message, sizeof message, "JNISecurity_%s: NULL cluster name argument", native);
  } else if (!Sec()->IsParsingDone()) {
    std::snprintf(message, sizeof message, "JNISecurity_%s: called before Parsing Done", native);
  } else {
    return true;
  }
  Throw(env, kIllegalArgument, message);
  return false;
}

jbyteArray Sized(JNIEnv *env, jobject err, int size,
                 int (*run)(const std::string &a, const std::string &b, unsigned char *out,
                            int capacity, int *out_len),
                 const std::string &a, const std::string &b) {
  if (size < 0) {
    SetErr(env, err, kInvalid);
    return nullptr;
  }
  std::string out(static_cast<size_t>(size), '\0');
  int produced = 0;
  const int error =
      size == 0 ? 0 : run(a, b, reinterpret_cast<unsigned char *>(&out[0]), size, &produced);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return NewBytes(env, out.data(), static_cast<size_t>(size));
}

constexpr const char kErrorHolderClass[] = "com/tesk/security/JNISecurity$MutableErr";
jclass g_error_holder_class = nullptr;

}  // namespace

int JNISecurityCacheClassRefs(JNIEnv *env) {
  if (g_error_holder_class) return 0;
  jclass local = env->FindClass(kErrorHolderClass);
  if (!local) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "Could not find Key class %s", kErrorHolderClass);
    return 1;
  }
  g_error_holder_class = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (!g_error_holder_class) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "Could not get global ref for class %s", kErrorHolderClass);
    return 1;
  }
  return 0;
}

void JNISecurityReleaseClassRefs(JNIEnv *env) {
  if (g_error_holder_class) env->DeleteGlobalRef(g_error_holder_class);
  g_error_holder_class = nullptr;
}

}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_GenerateTicketAndKeyInternal(
    JNIEnv *env, jclass, jint key_type, jstring user_name, jint uid, jintArray gids,
    jintArray extra_ids, jlong max_expiry, jlong max_renewal, jboolean blacklistable,
    jboolean can_impersonate, jboolean impersonation_extra, jboolean binding_flag,
    jobjectArray addresses, jintArray first_ids, jintArray second_ids, jboolean extra_flag,
    jlong capability_bits, jobject err) {
  const std::vector<uint32_t> gid_list = IntsOf(env, gids);
  const std::vector<uint32_t> extra = IntsOf(env, extra_ids);
  const std::vector<uint32_t> first = IntsOf(env, first_ids);
  const std::vector<uint32_t> second = IntsOf(env, second_ids);
  const std::vector<IpAddr> ips = AddressesOf(env, addresses);
  fs::TicketOptionalParams params;
  params.canImpersonate = can_impersonate;
  params.impersonationExtra = impersonation_extra;
  params.blacklistable = blacklistable;
  params.bindingFlag = binding_flag;
  params.extraFlag = extra_flag;
  params.addresses = ips.empty() ? nullptr : ips.data();
  params.addressCount = static_cast<uint32_t>(ips.size());
  params.firstIds = first.empty() ? nullptr : first.data();
  params.firstIdCount = static_cast<uint32_t>(first.size());
  params.secondIds = second.empty() ? nullptr : second.data();
  params.secondIdCount = static_cast<uint32_t>(second.size());
  params.extraIds = extra.empty() ? nullptr : extra.data();
  params.extraIdCount = static_cast<uint32_t>(extra.size());
  params.capabilityBits = static_cast<uint64_t>(capability_bits);
  Utf8 name(env, user_name);
  fs::TicketAndKey out;
  const int error = Sec()->GenerateTicketAndKey(
      static_cast<fs::ServerKeyType>(key_type), name.get(), static_cast<unsigned>(name.size()),
      static_cast<unsigned>(uid), gid_list.data(), static_cast<unsigned>(gid_list.size()),
      static_cast<uint64_t>(max_expiry), static_cast<uint64_t>(max_renewal), &params, &out);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jbyteArray JNICALL
Java_com_tesk_security_JNISecurity_GenerateTicketAndKeyUsingServerKeyInternal(
    JNIEnv *env, jclass, jint key_type, jbyteArray server_key, jstring user_name, jint uid,
    jintArray gids, jlong max_expiry, jlong max_renewal, jboolean blacklistable,
    jint capability_bits, jobject err) {
  const std::string key = BytesOf(env, server_key);
  const std::vector<uint32_t> gid_list = IntsOf(env, gids);
  fs::TicketOptionalParams params;
  params.blacklistable = blacklistable;
  // A Java int carries 32 capability bits: zero-extended, never sign-extended.
  params.capabilityBits = fs::CapabilityWordFromInt32(capability_bits);
  Utf8 name(env, user_name);
  fs::TicketAndKey out;
  const int error = Sec()->GenerateTicketAndKeyUsingServerKey(
      static_cast<fs::ServerKeyType>(key_type), U(key), static_cast<unsigned>(key.size()),
      name.get(), static_cast<unsigned>(name.size()), static_cast<unsigned>(uid), gid_list.data(),
      static_cast<unsigned>(gid_list.size()), static_cast<uint64_t>(max_expiry),
      static_cast<uint64_t>(max_renewal), &params, &out);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_CloneAndGenerateTicket(
    JNIEnv *env, jclass, jint key_type, jbyteArray ticket_and_key, jlong max_expiry,
    jlong max_renewal, jboolean blacklistable, jobject err) {
  fs::TicketAndKey in, out;
  if (!ParseBytes(env, ticket_and_key, &in)) {
    SetErr(env, err, kUnparsable);
    return nullptr;
  }
  const int error = Sec()->CloneTicketAndKey(
      static_cast<fs::ServerKeyType>(key_type), &in, static_cast<uint64_t>(max_expiry),
      static_cast<uint64_t>(max_renewal), blacklistable, &out);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_RenewTicketAndKeyInternal(
    JNIEnv *env, jclass, jint key_type, jbyteArray ticket_and_key, jintArray gids,
    jlong max_expiry, jobject err) {
  fs::TicketAndKey in, out;
  if (!ParseBytes(env, ticket_and_key, &in)) {
    SetErr(env, err, kUnparsable);
    return nullptr;
  }
  const std::vector<uint32_t> gid_list = IntsOf(env, gids);
  const int error = Sec()->RenewTicketAndKey(
      static_cast<fs::ServerKeyType>(key_type), &in, gid_list.data(),
      static_cast<unsigned>(gid_list.size()), static_cast<uint64_t>(max_expiry), &out);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_DecryptTicketInternal2(
    JNIEnv *env, jclass, jbyteArray ticket, jobject err, jint client_ipv4) {
  const std::string blob = BytesOf(env, ticket);
  // The address the caller gives stays with the ticket: a ticket limited
  // to some addresses is refused from any other.
  const IpAddr client(static_cast<uint32_t>(client_ipv4));
  fs::Ticket out;
  const int error =
      Sec()->DecryptTicketAwait(U(blob), static_cast<int>(blob.size()), &out, &client);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_DecryptTicketInternal(
    JNIEnv *env, jclass cls, jbyteArray ticket, jobject err) {
  return Java_com_tesk_security_JNISecurity_DecryptTicketInternal2(env, cls, ticket, err, 0);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_GetTicketAndKeyForClusterInternal(
    JNIEnv *env, jclass, jint key_type, jstring cluster, jobject err) {
  Utf8 name(env, cluster);
  fs::TicketAndKey out;
  const int error = Sec()->GetTicketAndKeyForCluster(static_cast<fs::ServerKeyType>(key_type),
                                                     name.get(), &out);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return MessageBytes(env, out, err);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_SetTicketAndKeyInternal(
    JNIEnv *env, jclass, jint key_type, jstring cluster, jbyteArray ticket_and_key) {
  fs::TicketAndKey in;
  if (!ParseBytes(env, ticket_and_key, &in)) return kUnparsable;
  if (!ValidKeyType(key_type)) return kInvalid;
  Utf8 name(env, cluster);
  return Sec()->SetTicketAndKey(static_cast<fs::ServerKeyType>(key_type), name.get(), &in);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_SetTicketAndKeyFileInternal(
    JNIEnv *env, jclass, jstring path) {
  Utf8 text(env, path);
  return Sec()->SetTicketAndKeyFile(text.get());
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_UseClusterTicketAsServerTicketInternal(
    JNIEnv *, jclass) {
  Sec()->UseClusterTicketAsServerTicket();
  return 0;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_GetKeyInternal(JNIEnv *env, jclass,
                                                                               jint key_type,
                                                                               jobject err) {
  if (!ValidKeyType(key_type)) {
    SetErr(env, err, kInvalid);
    return nullptr;
  }
  fs::Key key;
  const int error = Sec()->GetKey(static_cast<fs::ServerKeyType>(key_type), &key);
  if (error != 0) {
    SetErr(env, err, error);
    return nullptr;
  }
  return NewBytes(env, key.key().data(), key.key().size());
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_SetKeyInternal(JNIEnv *env, jclass,
                                                                         jint key_type,
                                                                         jbyteArray key_bytes) {
  // A key of a type the store has no slot for is refused, not dropped.
  if (!ValidKeyType(key_type)) return kInvalid;
  fs::Key key;
  key.set_key(BytesOf(env, key_bytes));
  return Sec()->SetKey(static_cast<fs::ServerKeyType>(key_type), &key);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_SetKeyFileInternal(JNIEnv *env, jclass,
                                                                             jint key_type,
                                                                             jstring path) {
  if (!ValidKeyType(key_type)) return kInvalid;
  Utf8 text(env, path);
  return Sec()->SetKeyFileInternal(static_cast<fs::ServerKeyType>(key_type), text.get());
}

JNIEXPORT jstring JNICALL Java_com_tesk_security_JNISecurity_GetUserTicketAndKeyFileLocation(
    JNIEnv *env, jclass) {
  unsigned char path[4096] = {};
  if (Sec()->GetUserTicketAndKeyFileLocation(path, sizeof path) != 0) return nullptr;
  path[sizeof path - 1] = '\0';
  return env->NewStringUTF(reinterpret_cast<const char *>(path));
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_PopulateServerKeyAndTicket(
    JNIEnv *env, jclass, jlongArray bindings, jstring cluster) {
  if (!cluster) {
    Throw(env, kIllegalArgument,
          "JNISecurity_PopulateServerKeyAndTicket: NULL cluster name argument");
    return -1;
  }
  if (!bindings || env->GetArrayLength(bindings) == 0) {
    Throw(env, kIllegalArgument,
          "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument");
    return -1;
  }
  const std::vector<uint64_t> handles = LongsOf(env, bindings);
  std::vector<RpcBinding *> list;
  for (uint64_t handle : handles) list.push_back(reinterpret_cast<RpcBinding *>(handle));
  Utf8 name(env, cluster);
  return PopulateServerKeySync(list.data(), static_cast<int>(list.size()), name.get());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_GetKeyFromHSMInternal(JNIEnv *env,
                                                                                      jclass,
                                                                                      jstring,
                                                                                      jobject err) {
  SetErr(env, err, kInvalid);
  return nullptr;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_IsHSMFeatureEnabled(JNIEnv *,
                                                                                  jclass) {
  return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_DoesDareKeyExist(JNIEnv *, jclass) {
  return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_Initialize(JNIEnv *, jclass) { return 0; }

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_Encrypt(JNIEnv *env, jclass,
                                                                        jbyteArray key,
                                                                        jbyteArray data,
                                                                        jobject err) {
  const std::string k = BytesOf(env, key), d = BytesOf(env, data);
  return Sized(env, err, Security::GetEncryptedSize(static_cast<int>(d.size())),
               [](const std::string &a, const std::string &b, unsigned char *out, int cap, int *n) {
                 return Sec()->Encrypt(U(a), static_cast<int>(a.size()), U(b),
                                       static_cast<int>(b.size()), out, cap, n, 1);
               },
               k, d);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_Decrypt(JNIEnv *env, jclass,
                                                                        jbyteArray key,
                                                                        jbyteArray data,
                                                                        jobject err) {
  const std::string k = BytesOf(env, key), d = BytesOf(env, data);
  return Sized(env, err, Security::GetDecryptedSize(static_cast<int>(d.size())),
               [](const std::string &a, const std::string &b, unsigned char *out, int cap, int *n) {
                 return Sec()->Decrypt(U(a), static_cast<int>(a.size()), U(b),
                                       static_cast<int>(b.size()), out, cap, n);
               },
               k, d);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_EncodeDataForWritingToKeyFile(
    JNIEnv *env, jclass, jbyteArray data, jobject err) {
  const std::string d = BytesOf(env, data);
  return Sized(env, err, Security::GetEncodedLengthForKeyFileData(static_cast<int>(d.size())),
               [](const std::string &a, const std::string &, unsigned char *out, int cap, int *n) {
                 return Sec()->EncodeDataForWritingToKeyFile(U(a), static_cast<int>(a.size()), out,
                                                             cap, n);
               },
               d, std::string());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_DecodeDataFromKeyFile(
    JNIEnv *env, jclass, jbyteArray text, jobject err) {
  const std::string t = BytesOf(env, text);
  return Sized(env, err,
               Security::GetDecodedLengthForKeyFileData(U(t), static_cast<int>(t.size())),
               [](const std::string &a, const std::string &, unsigned char *out, int cap, int *n) {
                 return Sec()->DecodeDataFromKeyFile(U(a), static_cast<int>(a.size()), out, cap, n);
               },
               t, std::string());
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_GetEncryptedSize(JNIEnv *, jclass,
                                                                           jint n) {
  return Security::GetEncryptedSize(n);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_GetDecryptedSize(JNIEnv *, jclass,
                                                                           jint n) {
  return Security::GetDecryptedSize(n);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_security_JNISecurity_GetHash(JNIEnv *env, jclass,
                                                                        jint hash_type,
                                                                        jbyteArray data) {
  const std::string d = BytesOf(env, data);
  unsigned char digest[32];
  const int error =
      Sec()->GetHash(hash_type, U(d), static_cast<int>(d.size()), digest, sizeof digest);
  if (error != 0) {
    // Never 32 bytes of nothing that read like a digest.
    char message[96];
    std::snprintf(message, sizeof message, "JNISecurity_GetHash: hash failed, error %d", error);
    Throw(env, "java/lang/IllegalStateException", message);
    return nullptr;
  }
  return NewBytes(env, digest, sizeof digest);
}

JNIEXPORT void JNICALL Java_com_tesk_security_JNISecurity_GenerateRandomBlock(JNIEnv *env, jclass,
                                                                             jbyteArray block) {
  const jsize length = env->GetArrayLength(block);
  std::string bytes(static_cast<size_t>(length), '\0');
  Sec()->GenerateRandomBlock(reinterpret_cast<unsigned char *>(&bytes[0]), length);
  env->SetByteArrayRegion(block, 0, length, reinterpret_cast<const jbyte *>(bytes.data()));
}

JNIEXPORT jlong JNICALL Java_com_tesk_security_JNISecurity_GenerateRandomNumber(JNIEnv *, jclass) {
  return static_cast<jlong>(Sec()->GenerateRandomNumber());
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_IsSecurityEnabled(JNIEnv *env, jclass,
                                                                               jstring cluster) {
  if (!OptionArgumentsOk(env, "IsSecurityEnabled", cluster != nullptr)) return JNI_FALSE;
  Utf8 name(env, cluster);
  return Security::IsSecurityEnabled(name.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_IsKerberosEnabled(JNIEnv *env, jclass,
                                                                               jstring cluster) {
  if (!OptionArgumentsOk(env, "IsKerberosEnabled", cluster != nullptr)) return JNI_FALSE;
  Utf8 name(env, cluster);
  return Sec()->IsKerberosEnabled(name.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_IsReplayDetectionDisabled(
    JNIEnv *env, jclass, jstring cluster) {
  if (!OptionArgumentsOk(env, "IsReplayDetectionDisabled", cluster != nullptr)) return JNI_FALSE;
  Utf8 name(env, cluster);
  return Sec()->IsReplayDetectionDisabled(name.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_GetGrixHttpsPort(JNIEnv *env, jclass,
                                                                          jstring cluster) {
  if (!OptionArgumentsOk(env, "GetGrixHttpsPort", cluster != nullptr)) return -1;
  Utf8 name(env, cluster);
  return Sec()->GetGrixHttpsPort(name.get());
}

JNIEXPORT jstring JNICALL Java_com_tesk_security_JNISecurity_GetGrixPrincipal(JNIEnv *env, jclass,
                                                                             jstring cluster) {
  if (!OptionArgumentsOk(env, "GetGrixPrincipal", cluster != nullptr)) return nullptr;
  Utf8 name(env, cluster);
  char buffer[4096] = {};
  if (Sec()->GetGrixPrincipal(name.get(), buffer, sizeof buffer) != 0) return nullptr;
  return env->NewStringUTF(buffer);
}

JNIEXPORT jstring JNICALL Java_com_tesk_security_JNISecurity_GetClusterOption(JNIEnv *env, jclass,
                                                                             jstring cluster,
                                                                             jstring key) {
  if (!OptionArgumentsOk(env, "GetClusterOption", cluster != nullptr && key != nullptr)) {
    return nullptr;
  }
  Utf8 name(env, cluster), option(env, key);
  char buffer[4096] = {};
  if (Sec()->GetClusterOption(name.get(), option.get(), buffer, sizeof buffer) != 0) return nullptr;
  return env->NewStringUTF(buffer);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_JNISecurity_SetClusterOption(JNIEnv *env, jclass,
                                                                          jstring cluster,
                                                                          jstring key,
                                                                          jstring value) {
  if (!cluster || !key || !value) {
    Throw(env, kIllegalArgument, "JNISecurity_SetClusterOption: NULL cluster name argument");
    return -1;
  }
  Utf8 name(env, cluster), option(env, key), text(env, value);
  return Sec()->SetClusterOption(name.get(), option.get(), text.get());
}

JNIEXPORT jboolean JNICALL Java_com_tesk_security_JNISecurity_IsParsingDone(JNIEnv *, jclass) {
  return Sec()->IsParsingDone() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tesk_security_JNISecurity_SetParsingDone(JNIEnv *, jclass) {
  Sec()->SetParsingDone();
}

JNIEXPORT void JNICALL Java_com_tesk_security_JNISecurity_BlacklistAndCloseConnections(
    JNIEnv *env, jclass, jintArray uids, jlongArray times, jboolean reset) {
  if (!uids || env->GetArrayLength(uids) == 0) {
    Throw(env, kIllegalArgument,
          "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.");
    return;
  }
  if (!times || env->GetArrayLength(times) == 0) {
    Throw(env, kIllegalArgument,
          "JNISecurity_BlacklistAndCloseConnections: No blacklisting times specified.");
    return;
  }
  if (env->GetArrayLength(uids) != env->GetArrayLength(times)) {
    Throw(env, kIllegalArgument,
          "JNISecurity_BlacklistAndCloseConnections: Number of user ids does not equal number of "
          "blacklist times passed");
    return;
  }
  BlacklistAndCloseConnections(0, 0, IntsOf(env, uids), LongsOf(env, times), reset);
}

JNIEXPORT void JNICALL Java_com_tesk_security_JNISecurity_RemoveFromBlacklist(JNIEnv *env, jclass,
                                                                             jintArray uids) {
  if (!uids || env->GetArrayLength(uids) == 0) {
    Throw(env, kIllegalArgument,
          "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.");
    return;
  }
  RemoveFromBlacklistAsync(0, 0, IntsOf(env, uids));
}

}  // extern "C"
