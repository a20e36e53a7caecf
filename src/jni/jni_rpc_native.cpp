// Natives of com.tesk.fs.jni.RpcNative: raw RPC from Java, as a client and
// as a server, with requests, replies and credentials as bytes (the
// message of the frame). Handles are 64-bit addresses of bindings and
// receive contexts; the natives never free either.
#include "com_tesk_fs_jni_RpcNative.h"

#include <google/protobuf/implicit_weak_message.h>

#include <dlfcn.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "jni/jni_reply_pool.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

namespace {

// Java callers may name slots 0 to 3. The same figure sizes the table of per-slot environments.
constexpr int kRpcSlots = 4;
constexpr int kIpStatRowSize = 36;
constexpr uint8_t kCrossClusterOrigin = 3;  // a ticket sealed for the cluster key
// The reply work areas' figures in the statistics area: in use, free, size.
constexpr uint64_t kReplyFiguresOffset = 43176;

using RawMessage = google::protobuf::internal::ImplicitWeakMessage;

std::mutex g_mutex;
uint64_t g_stats_area = 0;  // under g_mutex
// Has to be set before a completion can run, since ReplySent uses it without a null test;
// StartSlot and sendReplyAsync both store it.
std::atomic<JavaVM *> g_vm{nullptr};  // for the completions of asynchronous replies

// The handle is the address itself, so zero becomes a null pointer. The natives that accept a zero
// handle test it before using the result.
RpcBinding *BindingOf(jlong handle) { return reinterpret_cast<RpcBinding *>(handle); }
RpcCallContext *ContextOf(jlong handle) { return reinterpret_cast<RpcCallContext *>(handle); }

// Ids of the Java request object that waitForRequest fills. Unlike the row-field records, this one
// is published only when every field was found, so its users need not test single ids.
struct RequestFields {
  jfieldID binding, context, peerIp, peerPort, programId, procedureId, bindingEpoch,
      allowsImpersonation, isCrossClusterCall, credsArray, isLocal, seqNum, serverIdx;
};
std::atomic<RequestFields *> g_request_fields{nullptr};

}  // namespace

// The direct uses of RpcBinding's own members are kept together here. The struct stands outside
// the unnamed namespaces, so it has a name that other files can refer to.
struct RawRpcNatives {
  static void AllowImpersonation(RpcBinding *binding) {
    binding->peer_rights_ |= RpcBinding::kPeerActsForOthers;
  }
  // No call on the binding enters the time-out wheel from now on.
  static void NeverTimeOut(RpcBinding *binding) { binding->no_timeout_.store(true); }
  static const fs::Ticket *PeerTicket(const RpcBinding *binding) { return binding->peer_ticket(); }
};

namespace {

// Common path of the four init natives: installs the binding layer, prepares the reply pool and
// the VM pointer, then starts the slot's RPC threads. The order matters, because the threads may
// take calls and complete replies as soon as they run.
int StartSlot(JNIEnv *env, jstring service_name, int slot, int port, jstring cluster_name,
              jintArray program_ids, jlong stats_table, jint stats_size) {
  // A Java RPC layer may start before any client of the library: its
  // servers need the binding layer to take connections.
  InstallBindingLayer();
  jni::ReplyPool();  // set up before any slot can reply
  JavaVM *vm = nullptr;
  env->GetJavaVM(&vm);
  g_vm.store(vm, std::memory_order_release);
  jni::Utf8 service(env, service_name), cluster(env, cluster_name);
  const std::vector<uint32_t> ids = jni::IntsOf(env, program_ids);
  if (service.get()) {
    // The zeroed 16-byte buffer and the limit of 15 keep the name terminated: a 20-character
    // service name is cut to its first 15 here, while the full text still goes to
    // InitRpcThreadsForServer.
    char name[16] = {};
    std::strncpy(name, service.get(), 15);
    SetRpcServiceName(name);
  }
  // The table size counts only together with a table: a zero stats_table is passed as a null
  // pointer with size 0, whatever stats_size says.
  return InitRpcThreadsForServer(
      service.get(), static_cast<uint16_t>(port), cluster.get(), 0, static_cast<int>(ids.size()),
      reinterpret_cast<const int32_t *>(ids.data()), slot, false, false, false, 0, vm, true,
      reinterpret_cast<void *>(stats_table), stats_table ? static_cast<size_t>(stats_size) : 0);
}

// Turns the Java arguments into an RpcBindingRequest and asks the slot's binding table for the
// binding. A result of 0 tells Java that there is none.
jlong MakeBinding(JNIEnv *env, const std::vector<std::string> &addresses, jint port, jint src_port,
                  jstring cluster_name, jint key_type, jint flags, jint slot) {
  // Checked before the casts below: key_type becomes an enum value without further tests, and slot
  // selects the binding table.
  if (addresses.empty() || key_type < 0 || key_type > 4 || slot < 0 || slot >= kRpcSlots) return 0;
  fs::RpcBindingRequest request;
  for (const std::string &bytes : addresses) {
    IpAddr address;
    fs::IPAddress *entry = request.add_ips();
    if (IpAddr::FromRawBytes(bytes.data(), bytes.size(), &address)) address.ToIPAddress(entry);
  }
  // Only the low 16 bits of a Java int are kept, so 65537 becomes port 1 and -1 becomes 65535.
  request.set_port(static_cast<uint16_t>(port));
  // Zero means that no source port was asked for and leaves the field unset, which is how the
  // natives without a src_port argument come through here.
  if (src_port) request.set_listenport(static_cast<uint16_t>(src_port));
  jni::Utf8 cluster(env, cluster_name);
  if (cluster.get()) request.set_clustername(cluster.get());
  request.set_keytype(static_cast<fs::ServerKeyType>(key_type));
  request.set_flags(static_cast<uint32_t>(flags));
  request.set_moduleidx(slot);
  return reinterpret_cast<jlong>(BindingTableOf(0, slot)->GetBindingTo(request));
}

// The elements of an array of byte arrays; false for a null array or (when
// `refuse_empty`) an empty or null element.
bool ElementsOf(JNIEnv *env, jobjectArray arrays, bool refuse_empty,
                std::vector<std::string> *out) {
  if (!arrays) return false;
  const jsize count = env->GetArrayLength(arrays);
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(arrays, i));
    // A null element ends the walk in either mode; refuse_empty adds only the arrays of length
    // zero.
    if (!element) return false;
    out->push_back(jni::BytesOf(env, element));
    // Local references otherwise live until the native returns, so a long array would pile up one
    // for each element.
    env->DeleteLocalRef(element);
    if (refuse_empty && out->back().empty()) return false;
  }
  // An array without elements is refused in both modes, so a true result promises at least one
  // address.
  return !out->empty();
}

// The one-address form of the binding natives. An empty address is turned away here, because
// MakeBinding checks only that the list itself is not empty.
jlong SingleAddressBinding(JNIEnv *env, jbyteArray ip, jint port, jstring cluster, jint key_type,
                          jint flags, jint slot) {
  const std::string bytes = jni::BytesOf(env, ip);
  if (bytes.empty()) return 0;
  return MakeBinding(env, {bytes}, port, 0, cluster, key_type, flags, slot);
}

// The ticket errors reach Java as the security exceptions, when their
// classes are there; every other failure only gives a null reply.
void ThrowCallFailure(JNIEnv *env, RpcBinding *binding, int error) {
  if (error != kTicketInvalid && error != kTicketMissing) return;
  char peer[kPeerTextSize];
  binding->FormatCurrentPeer(peer, sizeof peer);
  char message[512];
  const char *class_name = nullptr;
  if (error == kTicketInvalid) {
    std::snprintf(
        message, sizeof message,
        "Unable to communicate with %s. Retry after obtaining a new ticket using tesklogin", peer);
    class_name = "com/tesk/security/TeskSecurityAuthException";
  } else {
    std::snprintf(message, sizeof message,
                  "You do not have a ticket to communicate with %s. Retry after obtaining a new "
                  "ticket using tesklogin",
                  peer);
    class_name = "com/tesk/security/TeskSecurityException";
  }
  // An exception that is already pending wins: FindClass and ThrowNew must not be called on top of
  // one.
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    env->ExceptionClear();  // no such class: nothing is thrown
    return;
  }
  // ThrowNew only marks the exception as pending. The native runs on to its own return, and Java
  // sees the exception then.
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

// Looks the ids up without a lock. Several threads may each build a record on the first call, but
// one alone is published, and it is never freed.
const RequestFields *LookUpRequestFields(JNIEnv *env, jobject request) {
  if (RequestFields *fields = g_request_fields.load(std::memory_order_acquire)) return fields;
  auto *fields = new RequestFields;
  jclass cls = env->GetObjectClass(request);
  struct FieldEntry {
    jfieldID *id;
    const char *name;
    const char *sig;
  };
  const FieldEntry kFields[] = {
      {&fields->binding, "binding", "J"},         {&fields->context, "context", "J"},
      {&fields->peerIp, "peerIp", "[B"},          {&fields->peerPort, "peerPort", "I"},
      {&fields->programId, "programId", "I"},     {&fields->procedureId, "procedureId", "I"},
      {&fields->bindingEpoch, "bindingEpoch", "I"},
      {&fields->allowsImpersonation, "allowsImpersonation", "Z"},
      {&fields->isCrossClusterCall, "isCrossClusterCall", "Z"},
      {&fields->credsArray, "credsArray", "[B"},  {&fields->isLocal, "isLocal", "Z"},
      {&fields->seqNum, "seqNum", "J"},           {&fields->serverIdx, "serverIdx", "I"},
  };
  for (const FieldEntry &entry : kFields) {
    *entry.id = env->GetFieldID(cls, entry.name, entry.sig);
    if (!*entry.id) {
      // The lookup's exception goes to the caller at once.
      env->DeleteLocalRef(cls);
      // Nothing was published, so the next call starts the lookup afresh.
      delete fields;
      return nullptr;
    }
  }
  env->DeleteLocalRef(cls);
  RequestFields *expected = nullptr;
  // On failure the exchange writes the winner's pointer into expected, so the losing thread drops
  // its own record and returns the shared one.
  if (!g_request_fields.compare_exchange_strong(expected, fields)) {
    delete fields;
    return expected;
  }
  return fields;
}

// The end of an asynchronous reply (on the slot's reply-completion
// thread, or on the RPC thread of a slot without one): the Java array is
// let go, nothing copied back, and the work area returns to the pool.
void ReleaseReply(JNIEnv *env, jni::JniReplyWA *reply) {
  // The order is fixed: releasing the elements needs the array reference, and the work area goes
  // back last because another reply may take it at once.
  env->ReleaseByteArrayElements(reply->array, reply->bytes, JNI_ABORT);
  env->DeleteGlobalRef(reply->array);
  jni::ReplyPool().Give(reply);
}

// Completion callback given to SendReplyTimed by sendReplyAsync; data is the work area taken
// there. It may run on a native thread that the VM does not know yet, so it finds or makes that
// thread's environment first.
void ReplySent(void *data, int32_t) {
  JavaVM *vm = g_vm.load(std::memory_order_acquire);
  JNIEnv *env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) {
    // Attached as a daemon, the thread does not hold up the VM's shutdown. It is not detached
    // here, so GetEnv succeeds the next time.
    const jint error = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr);
    if (error != JNI_OK) {
      std::fprintf(stderr, "****Cannot attach thread to JVM, error %d\n", error);
      std::exit(2);
    }
  }
  ReleaseReply(env, static_cast<jni::JniReplyWA *>(data));
}

// The reply of a raw request: made a Java array on the binding's RPC
// thread, which keeps the environment of its slot for that.
struct RawReply {
  // Lives on the stack of sendRequest and carries the result back from TakeRawReply. The instance
  // and slot are filled in before the call, since the callback needs them for its log target and
  // its environment.
  int instance = 0;
  int slot = 0;
  jbyteArray array = nullptr;  // a global reference
};

JNIEnv *g_reply_envs[kRpcSlots];  // each used by its slot's RPC thread only

JNIEnv *RpcThreadEnv(int slot) {
  // A reference into the table, so the attach below stores the environment for later calls. The
  // unsigned remainder keeps the index in range: slot 5 uses entry 1, and -1 uses entry 3.
  JNIEnv *&env = g_reply_envs[static_cast<unsigned>(slot) % kRpcSlots];
  if (env) return env;
  // The running VM, whichever native started this thread.
  using GetCreatedVms = jint (*)(JavaVM **, jsize, jsize *);
  // Looked up at run time, so this code needs no link to the VM's library. Without the symbol the
  // error stays JNI_ERR and the process ends below.
  auto get_vms = reinterpret_cast<GetCreatedVms>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
  JavaVM *vm = nullptr;
  jsize count = 0;
  const jint error = get_vms ? get_vms(&vm, 1, &count) : JNI_ERR;
  if (error != JNI_OK || count == 0 || !vm) {
    std::fprintf(stderr, "****Cannot retrieve JVM, error %d\n", error);
    std::exit(1);
  }
  const jint attached = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr);
  if (attached != JNI_OK) {
    std::fprintf(stderr, "****Cannot attach thread to JVM, error %d\n", attached);
    std::exit(2);
  }
  return env;
}

// Receives the reply's bytes for sendRequest. An empty reply and a failed allocation both leave
// reply->array null, which Java sees as a null result.
void TakeRawReply(void *data, size_t length, const uint8_t *bytes) {
  auto *reply = static_cast<RawReply *>(data);
  const RpcLogTarget target{reply->instance, reply->slot};
  if (length == 0) {
    RPC_LOG_TO(target, 1, "buflen is 0. set JByteArray to 0\n");
    return;
  }
  JNIEnv *env = RpcThreadEnv(reply->slot);
  jbyteArray array = jni::NewBytes(env, bytes, length);
  if (!array) {
    env->ExceptionClear();  // the caller's thread learns nothing more than null
    RPC_LOG_TO(target, 1, "resp is NULL. set JByteArray to 0\n");
    return;
  }
  // A local reference is good only on the thread that made it, and sendRequest reads this one on
  // the Java caller's thread.
  reply->array = static_cast<jbyteArray>(env->NewGlobalRef(array));
  // This thread stays attached and does not return to Java, so nothing would free the local
  // reference for it.
  env->DeleteLocalRef(array);
}

}  // namespace
}  // namespace tesk

using namespace tesk;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_init(JNIEnv *env, jclass, jint port,
                                                          jstring cluster) {
  return StartSlot(env, nullptr, 0, port, cluster, nullptr, 0, 0);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_initAndExport(JNIEnv *env, jclass, jint port,
                                                                   jstring cluster,
                                                                   jintArray programs) {
  return StartSlot(env, nullptr, 0, port, cluster, programs, 0, 0);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_initServer(JNIEnv *env, jclass, jint slot,
                                                                jint port, jstring cluster) {
  // StartSlot does not check the slot itself, so the natives that take one from Java do.
  if (slot < 0 || slot >= kRpcSlots) return 0;
  return StartSlot(env, nullptr, slot, port, cluster, nullptr, 0, 0);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_initAndExportServer(
    JNIEnv *env, jclass, jstring service, jint slot, jint port, jstring cluster, jintArray programs,
    jlong stats_table, jint stats_size) {
  if (slot < 0 || slot >= kRpcSlots) return 0;
  return StartSlot(env, service, slot, port, cluster, programs, stats_table, stats_size);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_initializeRpcGuts(JNIEnv *, jclass,
                                                                       jlong stats_area) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Kept for copyRpcSlabInfo, which later writes the reply pool's figures into the same area.
    g_stats_area = static_cast<uint64_t>(stats_area);
  }
  InitRpcStatsArea(static_cast<uint64_t>(stats_area));
}

JNIEXPORT jboolean JNICALL Java_com_tesk_fs_jni_RpcNative_registerProgramId(JNIEnv *, jclass,
                                                                            jint program,
                                                                            jint slot) {
  // The slot needs a running server first; without one the answer is false and no program object
  // is made.
  if (slot < 0 || slot >= kRpcSlots || !GetRpcThreadServer(slot)) return JNI_FALSE;
  return RegisterRpcProgram(new RpcProgram(program), slot) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingFor(JNIEnv *env, jclass,
                                                                       jbyteArray ip, jint port,
                                                                       jstring cluster,
                                                                       jint key_type) {
  return SingleAddressBinding(env, ip, port, cluster, key_type, 0, 0);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingFor2(JNIEnv *env, jclass,
                                                                        jbyteArray ip, jint port,
                                                                        jstring cluster,
                                                                        jint key_type, jint flags) {
  return SingleAddressBinding(env, ip, port, cluster, key_type, flags, 0);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingOnServerFor(
    JNIEnv *env, jclass, jbyteArray ip, jint port, jstring cluster, jint key_type, jint slot) {
  return SingleAddressBinding(env, ip, port, cluster, key_type, 0, slot);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingForIps2(
    JNIEnv *env, jclass, jobjectArray ips, jint port, jstring cluster, jint key_type, jint flags) {
  std::vector<std::string> addresses;
  // Here a zero-length address refuses the whole list, while the natives with a source port accept
  // it.
  if (!ElementsOf(env, ips, true, &addresses)) return 0;
  return MakeBinding(env, addresses, port, 0, cluster, key_type, flags, 0);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingForIps(JNIEnv *env, jclass cls,
                                                                          jobjectArray ips,
                                                                          jint port,
                                                                          jstring cluster,
                                                                          jint key_type) {
  return Java_com_tesk_fs_jni_RpcNative_createBindingForIps2(env, cls, ips, port, cluster,
                                                             key_type, 0);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingForIpsWithSrcPort2(
    JNIEnv *env, jclass, jobjectArray ips, jint port, jint src_port, jstring cluster,
    jint key_type, jint flags) {
  std::vector<std::string> addresses;
  // A zero-length element passes this check. MakeBinding adds an entry for each element and fills
  // it only when the bytes parse as an address.
  if (!ElementsOf(env, ips, false, &addresses)) return 0;
  return MakeBinding(env, addresses, port, src_port, cluster, key_type, flags, 0);
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_createBindingForIpsWithSrcPort(
    JNIEnv *env, jclass cls, jobjectArray ips, jint port, jint src_port, jstring cluster,
    jint key_type) {
  return Java_com_tesk_fs_jni_RpcNative_createBindingForIpsWithSrcPort2(env, cls, ips, port,
                                                                        src_port, cluster,
                                                                        key_type, 0);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_closeBinding(JNIEnv *, jclass,
                                                                   jlong binding) {
  if (!binding) return 0;
  return BindingOf(binding)->CloseAndWait();
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_doNotTimeout(JNIEnv *, jclass,
                                                                   jlong binding) {
  if (binding) RawRpcNatives::NeverTimeOut(BindingOf(binding));
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_setAllowImpersonation(JNIEnv *, jclass,
                                                                           jlong binding) {
  if (binding) RawRpcNatives::AllowImpersonation(BindingOf(binding));
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_RpcNative_getIpPortFromBinding(JNIEnv *, jclass,
                                                                           jlong handle) {
  return static_cast<jlong>(BindingOf(handle)->GetIpPort());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_RpcNative_getTicketFromContext(JNIEnv *env,
                                                                                 jclass,
                                                                                 jlong binding) {
  // The ticket remains the binding's; Java gets a serialized copy, or null when the peer has no
  // ticket.
  const fs::Ticket *ticket = RawRpcNatives::PeerTicket(BindingOf(binding));
  std::string bytes;
  if (!ticket || !ticket->SerializeToString(&bytes)) return nullptr;
  return jni::NewBytes(env, bytes.data(), bytes.size());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_RpcNative_sendRequest(JNIEnv *env, jclass,
                                                                       jlong handle, jint program,
                                                                       jint procedure,
                                                                       jbyteArray request_bytes) {
  if (!request_bytes) return nullptr;
  RpcBinding *binding = BindingOf(handle);
  RawMessage request;
  // An ImplicitWeakMessage keeps the bytes as they are instead of decoding fields, so the request
  // goes out as Java built it.
  if (!request.ParseFromString(jni::BytesOf(env, request_bytes))) return nullptr;
  RawReply reply;
  reply.instance = binding->instance();
  reply.slot = binding->slot();
  // TakeRawReply writes into a local variable, so this relies on the callback being finished when
  // SendRequest returns.
  const int error = binding->SendRequest(
      static_cast<uint16_t>(program), static_cast<uint16_t>(procedure), &request, nullptr, {}, {},
      nullptr, nullptr, nullptr, nullptr, true, false, TakeRawReply, &reply);
  if (error != 0) ThrowCallFailure(env, binding, error);
  if (!reply.array) return nullptr;
  // The global reference is exchanged for a local one, which the VM frees after the return;
  // without the delete each call would pin its reply array.
  auto local = static_cast<jbyteArray>(env->NewLocalRef(reply.array));
  env->DeleteGlobalRef(reply.array);
  return local;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_RpcNative_waitForRequest(JNIEnv *env, jclass,
                                                                          jobject request,
                                                                          jint slot) {
  // Done before waiting, so a request class that lacks a field fails without taking a call off the
  // queue. The lookup's exception is still pending on that return.
  const RequestFields *f = LookUpRequestFields(env, request);
  if (!f || slot < 0 || slot >= kRpcSlots) return nullptr;
  RpcBinding *binding = nullptr;
  int32_t program = 0, length = 0;
  uint16_t procedure = 0;
  const uint8_t *payload = nullptr;
  // Blocks for the slot's next call. The context stored in the request object is the handle Java
  // later passes to sendReply, sendReplyAsync or rejectCall.
  RpcCallContext *context =
      WaitForIncomingCall(slot, &binding, &program, &procedure, &length, &payload);
  if (!context) return nullptr;
  env->SetLongField(request, f->binding, reinterpret_cast<jlong>(binding));
  env->SetLongField(request, f->context, reinterpret_cast<jlong>(context));
  env->SetIntField(request, f->programId, program);
  env->SetIntField(request, f->procedureId, procedure);
  env->SetIntField(request, f->bindingEpoch, static_cast<jint>(context->binding_epoch));
  env->SetBooleanField(request, f->allowsImpersonation,
                       (context->flags & kContextMayImpersonate) != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetBooleanField(request, f->isCrossClusterCall,
                       context->origin == kCrossClusterOrigin ? JNI_TRUE : JNI_FALSE);
  // Either sign is enough: the context's own mark, or a binding in the local state.
  env->SetBooleanField(request, f->isLocal,
                       context->local_binding || binding->state() == RpcBinding::State::kLocal
                           ? JNI_TRUE
                           : JNI_FALSE);
  env->SetLongField(request, f->seqNum, static_cast<jlong>(context->header.seqno()));
  env->SetIntField(request, f->serverIdx, binding->slot());
  // The binding's current peer (read from its socket when its address is
  // not known), with the binding's port.
  IpAddr peer;
  uint16_t peer_port = 0;
  binding->CurrentPeer(&peer, &peer_port);
  uint8_t raw[16];
  if (peer.ToRawBytes(raw, sizeof raw)) {
    // The array length tells Java the family: 4 bytes for IPv4, 16 otherwise. Address and port are
    // set together, so neither is written when the peer's address cannot be had.
    if (jbyteArray ip = jni::NewBytes(env, raw, peer.IsIpv4() ? 4 : 16)) {
      env->SetObjectField(request, f->peerIp, ip);
      env->DeleteLocalRef(ip);
      env->SetIntField(request, f->peerPort, binding->port());
    }
  }
  jbyteArray result = nullptr;
  // No array may be allocated with an exception pending, for instance from the address array
  // above; the method then returns null and the exception reaches Java.
  if (!env->ExceptionCheck()) result = jni::NewBytes(env, payload, static_cast<size_t>(length));
  // Credentials are copied only for a call that carries them and whose payload array was made.
  if (result && (context->flags & kContextCredentials) != 0) {
    std::string creds;
    context->credentials.SerializeToString(&creds);
    if (jbyteArray array = jni::NewBytes(env, creds.data(), creds.size())) {
      env->SetObjectField(request, f->credsArray, array);
      env->DeleteLocalRef(array);
    }
  }
  return result;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_sendReply(JNIEnv *env, jclass, jlong,
                                                               jlong context, jbyteArray reply) {
  jbyte *bytes = reply ? env->GetByteArrayElements(reply, nullptr) : nullptr;
  // Covers a null reply as well as elements that could not be had; in both cases nothing is sent.
  if (!bytes) return;
  const iovec buffer{bytes, static_cast<size_t>(env->GetArrayLength(reply))};
  RpcBinding::SendReplyTimed(ContextOf(context), buffer, false);
  // The elements are given up straight after the call, so this relies on SendReplyTimed being done
  // with the buffer on return. JNI_ABORT skips copying back bytes that were only read.
  env->ReleaseByteArrayElements(reply, bytes, JNI_ABORT);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_sendReplyAsync(JNIEnv *env, jclass, jlong,
                                                                    jlong handle, jbyteArray reply,
                                                                    jboolean is_error) {
  JavaVM *vm = nullptr;
  env->GetJavaVM(&vm);
  // Stored on each call, so ReplySent has the VM even if no slot was started through this class.
  g_vm.store(vm, std::memory_order_release);
  jni::JniReplyWA *work = jni::ReplyPool().Take();
  // The completion may run on another thread after this native has returned, so the array needs a
  // global reference and its elements stay held until ReleaseReply.
  work->array = reply ? static_cast<jbyteArray>(env->NewGlobalRef(reply)) : nullptr;
  if (work->array) {
    work->length = static_cast<uint64_t>(env->GetArrayLength(work->array));
    work->bytes = env->GetByteArrayElements(work->array, &work->isCopy);
  }
  if (!work->bytes) {
    if (work->array) env->DeleteGlobalRef(work->array);
    jni::ReplyPool().Give(work);
    return;
  }
  // An error reply counts as a rejection.
  const iovec buffer{work->bytes, static_cast<size_t>(work->length)};
  // A nonzero result is taken to mean that ReplySent will not run, so the work area is released
  // here. Exactly one of the two may do it, or the array would be released twice.
  if (RpcBinding::SendReplyTimed(ContextOf(handle), buffer, is_error != JNI_FALSE, ReplySent,
                                 work) != 0) {
    ReleaseReply(env, work);
  }
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_rejectCall(JNIEnv *, jclass, jlong binding,
                                                                jlong handle) {
  RpcCallContext *context = ContextOf(handle);
  // Java may pass 0 for the binding; it is then found from the context.
  return RejectIncomingCall(binding ? BindingOf(binding) : RpcBinding::OfContext(context), context);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_shrinkSlabs(JNIEnv *, jclass) {
  ShrinkCallContexts();
  // The call contexts and the reply work areas are separate pools, and the printed figure covers
  // the second only.
  const unsigned long long freed = jni::ReplyPool().Shrink();
  std::printf("JniReplyWA Shrink: Released memory %llu avail\n", freed);
  std::fflush(stdout);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_RpcNative_copyRpcSlabInfo(JNIEnv *, jclass) {
  uint64_t area = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the mutex and used after it, so the lock is not held while the figures are
    // gathered.
    area = g_stats_area;
  }
  if (area == 0) return;
  CopyRpcSlabInfo();
  // Three consecutive 64-bit values: the pool's two figures at offsets 43176 and 43184, and the
  // size of one work area at 43192. The area given to initializeRpcGuts must reach at least to
  // 43200.
  auto *replies = reinterpret_cast<uint64_t *>(area + kReplyFiguresOffset);
  jni::ReplyPool().Figures(&replies[0], &replies[1]);
  replies[2] = sizeof(jni::JniReplyWA);
}

// Lets Java size its rows from the native side's figure instead of a constant of its own.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_RpcNative_getIPStatSize(JNIEnv *, jclass) {
  return kIpStatRowSize;
}

}  // extern "C"
