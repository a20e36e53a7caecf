#include "call_test_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "rpc/binding/binding_table.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace testing_rpc {

namespace {

std::atomic<int> g_next_instance{1};

void WakeServer(void *server) { static_cast<RpcServer *>(server)->Wakeup(); }

}  // namespace

int NextTestInstance() {
  const int taken = g_next_instance.fetch_add(1);
  const int instance = taken % (MAX_INSTANCES - 1) + 1;
  // An instance taken again finds none of the bindings its earlier fixture
  // made (those named that fixture's servers and ports).
  if (taken >= MAX_INSTANCES - 1) ForgetBindingsForTest(instance);
  return instance;
}

void RunOnSlot(int instance, int cpu, const std::function<void()> &fn) {
  struct Step {
    WorkItemHeader item{};
    const std::function<void()> *fn;
    Completion done;
  } step;
  step.fn = &fn;
  PostToSlot(instance, cpu, &step.item,
             [](void *data, int32_t) {
               auto *self = static_cast<Step *>(data);
               (*self->fn)();
               Completion::Done(&self->done, 0);
             },
             &step, 0);
  // The step lives on this stack: the function returns only once the slot
  // ran it (a slow slot, as under a sanitizer, is waited for).
  while (step.done.Wait() == -1000) {
  }
}

RpcBinding::State StateBetweenSteps(RpcBinding *binding) {
  RpcBinding::State state = RpcBinding::State::kIdle;
  RunOnSlot(binding->instance(), binding->rpc_cpu(), [&] { state = binding->state(); });
  return state;
}

void RunScans(ManualClock &clock, int instance, std::initializer_list<int> cpus, int scans) {
  // The scan's timer is due once the clock is past a period after its last
  // run; two items in a row make sure a whole turn of the loop saw the move.
  constexpr int64_t kStepNanos = (int64_t(kBindingScanPeriodMs) + 1) * 1'000'000;
  for (int i = 0; i < scans; ++i) {
    clock.Advance(kStepNanos);
    for (int cpu : cpus) {
      for (int turn = 0; turn < 2; ++turn) RunOnSlot(instance, cpu, [] {});
    }
  }
}

LoopServer::LoopServer(int instance, int slot, uint16_t port, const char *cluster_name,
                       bool file_server_mode, void *peer_stats, size_t peer_stats_size)
    : server_(new RpcServer), instance_(instance), slot_(slot) {
  RpcServerInitParams params;
  params.file_server_mode = file_server_mode;
  params.peer_stats_area = peer_stats;
  params.peer_stats_size = peer_stats_size;
  params.cluster_name = cluster_name;
  Start(params, port);
}

LoopServer::LoopServer(int instance, int slot, RpcServerInitParams params)
    : server_(new RpcServer), instance_(instance), slot_(slot) {
  Start(params, 0);
}

void LoopServer::Start(RpcServerInitParams params, uint16_t port) {
  params.instance = instance_;
  params.thread_index = slot_;
  server_->Init(params);
  const int bound = server_->Listen(port, true, 0);
  port_ = bound > 0 ? static_cast<uint16_t>(bound) : 0;
  DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(slot_), WakeServer, server_.get());
  thread_ = std::thread([this] { server_->Run(); });
}

LoopServer::~LoopServer() { Stop(); }

void LoopServer::Stop() {
  if (!thread_.joinable()) return;
  server_->RequestStop();
  thread_.join();
  DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(slot_), nullptr, nullptr);
  CloseSocketsForTest(instance_, slot_);
  server_.reset();
}

int EchoProgram::HandleCall(RpcBinding *, RpcCallContext *context, uint16_t procedure,
                            int32_t request_length, const uint8_t *request) {
  calls.fetch_add(1);
  fs::RpcBindingRequest in;
  in.ParseFromArray(request, request_length);
  switch (procedure) {
    case kEcho: {
      fs::RpcBindingRequest out;
      out.set_text13(in.text13() + "!");
      const std::string_view data = RpcBinding::ReceivedData(context);
      std::vector<iovec> back;
      if (!data.empty()) back.push_back({const_cast<char *>(data.data()), data.size()});
      return RpcBinding::ReplyWithMessage(context, out, back);
    }
    case kEchoOnDemand: {
      // Reads the data into a buffer of its own, then answers as kEcho.
      struct Read {
        RpcCallContext *context;
        std::string text;
        std::string data;
        static void Done(void *data, int32_t result) {
          auto *read = static_cast<Read *>(data);
          fs::RpcBindingRequest out;
          out.set_text13(result == 0 ? read->text : "read failed " + std::to_string(result));
          RpcBinding::ReplyRaw(read->context, out.SerializeAsString(),
                               result == 0 ? std::move(read->data) : std::string());
          delete read;
        }
      };
      auto *read = new Read{context, in.text13() + "!",
                            std::string(RpcBinding::DataLength(context), '\0')};
      std::vector<iovec> into;
      if (!read->data.empty()) into.push_back({&read->data[0], read->data.size()});
      RpcBinding::GetData(context, into, Read::Done, read);
      return 0;
    }
    case kHoldData:
    case kHold: {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(context);
      cv_.notify_all();
      return 0;
    }
    case kWrongType: {
      fs::RpcBindingRequest out;
      out.set_text13("no header");
      return RpcBinding::ReplyWithMessage(context, out);
    }
    case kErrorReply:
      return RpcBinding::SendControlReply(context, 7, true);
    case kKeyMissingReply:
      return RpcBinding::SendControlReply(context, kErrorReplyServerKeyMissing, false);
    case kWhoAmI: {
      fs::RpcBindingRequest out;
      char text[64];
      constexpr uint32_t kIdentity = kContextCredentials | kContextMayImpersonate |
                                     kContextIdListsOnly | kContextBindingFlag;
      if ((context->flags & kContextCredentials) != 0) {
        std::snprintf(text, sizeof text, "uid %u flags %x", context->credentials.uid(),
                      context->flags & kIdentity);
      } else {
        std::snprintf(text, sizeof text, "no credentials flags %x", context->flags & kIdentity);
      }
      out.set_text13(text);
      return RpcBinding::ReplyWithMessage(context, out);
    }
    case kBufferReply: {
      auto *text = new std::string(in.text13());
      return RpcBinding::SendReply(context, {&(*text)[0], text->size()},
                                   [](void *data, int32_t) {
                                     delete static_cast<std::string *>(data);
                                   },
                                   text);
    }
    case kUnsendableReply:
      return RpcBinding::ReplyWithMessage(context, fs::RpcHeader());
    case kWhereAmI: {
      fs::RpcBindingRequest out;
      out.set_text13(std::to_string(DispatchGetCpu()));
      return RpcBinding::ReplyWithMessage(context, out);
    }
  }
  return RpcBinding::ReplyUnknownProcedure(context);
}

std::vector<RpcCallContext *> EchoProgram::WaitForHeld(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= n; });
  std::vector<RpcCallContext *> out;
  out.swap(held_);
  return out;
}

void Completion::Done(void *data, int32_t result) {
  auto *self = static_cast<Completion *>(data);
  std::lock_guard<std::mutex> lock(self->mutex);
  self->result = result;
  self->cpu = DispatchGetCpu();
  self->done = true;
  self->cv.notify_all();
}

int Completion::Wait(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; })) return -1000;
  return result;
}

fs::RpcBindingRequest LoopbackRequest(uint16_t port, int slot) {
  fs::RpcBindingRequest request;
  IpAddr(0x7f000001).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(slot);
  return request;
}

RawPeer::~RawPeer() { close(socket_); }

bool RawPeer::Send(const std::string &bytes) {
  return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool RawPeer::Read(const FrameKeyContext &keys) {
  for (;;) {
    uint8_t buffer[4096];
    const size_t want = std::min(sizeof buffer, decoder_.BytesWanted());
    size_t used = 0;
    FrameStep step = FrameStep::kNeedMore;
    if (want > 0) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      const ssize_t n = recv(socket_, buffer, want, 0);
      if (n <= 0) return false;
      step = decoder_.Feed(buffer, size_t(n), &used);
    } else {
      step = decoder_.Feed(buffer, 0, &used);
    }
    switch (step) {
      case FrameStep::kHeaderReady:
        if (decoder_.DecodeHeader(keys) != FrameError::kNone) return false;
        break;
      case FrameStep::kMessageReady:
        if (decoder_.DecodeMessage(keys) != FrameError::kNone) return false;
        if (decoder_.DataRemaining() == 0) return true;
        break;
      case FrameStep::kNeedMore:
      case FrameStep::kEmptyFrame:
        break;
      default:
        return false;
    }
  }
}

bool RawPeer::Closed() {
  pollfd p{socket_, POLLIN, 0};
  char byte;
  return poll(&p, 1, 10000) == 1 && recv(socket_, &byte, 1, 0) <= 0;
}

int ConnectLoopback(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int ListenLoopback(uint16_t *port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
  listen(listener, 4);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  *port = ntohs(address.sin_port);
  return listener;
}

HeldSlot::HeldSlot(int instance, int cpu) {
  PostToSlot(instance, cpu, &item_, Hold, this, 0);
  started_.get_future().wait();
}

void HeldSlot::Hold(void *data, int32_t) {
  auto *self = static_cast<HeldSlot *>(data);
  // The slot waits on its own copy of the release.
  const std::shared_future<void> released = self->released_;
  self->started_.set_value();
  released.wait();
}

void HeldSlot::LetGo() {
  if (!let_go_) release_.set_value();
  let_go_ = true;
}

CallFixture::CallFixture() : instance(NextTestInstance()) {
  InstallBindingLayer();
  server.reset(new LoopServer(instance, 0));
  server->server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  client.reset(new LoopServer(instance, 1));
}

CallFixture::~CallFixture() {
  client.reset();
  server.reset();
}

RpcBinding *CallFixture::Binding() {
  return GetBindingToOn(instance, LoopbackRequest(server->port(), 1));
}

int CallFixture::Echo(const std::string &text, std::string *answer) {
  fs::RpcBindingRequest request, reply;
  request.set_text13(text);
  const int result = Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply);
  if (answer) *answer = reply.text13();
  return result;
}

}  // namespace testing_rpc
}  // namespace tesk
