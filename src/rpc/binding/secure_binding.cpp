// The client side of secure bindings: the authentication exchange on a new
// connection and the refresh of the ticket on a live one.
#include <pthread.h>

#include <cerrno>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/request_sent.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"
#include "wire/authentication.h"

namespace tesk {

namespace {

constexpr uint16_t kRefreshTicketProc = 2;
constexpr int kRefreshRetries = 5;

}  // namespace

bool RpcBinding::LoadTicket(bool force) {
  const std::string *cluster = cluster_.load(std::memory_order_acquire);
  if (!cluster || (ticket_and_key_ && !force)) return ticket_and_key_ != nullptr;
  fs::TicketAndKey ticket;
  if (fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(key_type_.load(),
                                                                     cluster->c_str(),
                                                                     &ticket) == 0) {
    ticket_and_key_.reset(new fs::TicketAndKey(ticket));
  }
  return ticket_and_key_ != nullptr;
}

void RpcBinding::StartAuthentication(RpcPeer *connection) {
  fs::Security *security = fs::Security::GetSecurityInstance();
  if (!LoadTicket(true)) {
    connection->Close(kRpcNoTicket);
    return;
  }
  if (!security->IsTicketAndKeyUsable(ticket_and_key_.get())) {
    connection->Close(kRpcTicketNotUsable);
    return;
  }
  auth_connection_ = connection;
  auth_epoch_ = epoch_;
  AuthenticationWA *exchange = BindingSlabFamily<AuthenticationWA>(slot_).EnsureSlab()->Alloc();
  auth_ = exchange;
  exchange->peer = connection->peer();
  exchange->request.Clear();
  exchange->request.set_challenge(security->GenerateRandomNumber());
  if (RpcServer *server = table_->server()) exchange->request.set_peerid(server->auth_id());
  exchange->response.Clear();
  RpcCall &call = exchange->call;
  call.binding = this;
  call.program = kSecureServerProgram;
  call.procedure = kChallengeResponseProc;
  call.request = &exchange->request;
  call.reply = &exchange->response;
  call.data.clear();
  call.reply_buffers.clear();
  call.completion = AuthenticationDone;
  call.user_data = exchange;
  call.home_instance = instance_;
  call.home_cpu = rpc_cpu();
  call.no_timeout = false;
  call.call_id = ++last_call_id_;
  call.epoch = epoch_;
  call.deadline_tick = DeadlineTick(call_timeout_ms());
  AddToCallTable(&call);
  NoteRequestSent(this, call);
  Transmit(&call, false);
}

void RpcBinding::AuthenticationDone(void *data, int32_t result) {
  auto *exchange = static_cast<AuthenticationWA *>(data);
  RpcBinding *self = exchange->call.binding;
  // The exchange goes back to its slab whatever the answer was.
  struct Release {
    AuthenticationWA *exchange;
    RpcBinding *binding;
    ~Release() {
      if (binding->auth_ == exchange) binding->auth_ = nullptr;
      BindingSlabFamily<AuthenticationWA>(binding->slot_).EnsureSlab()->Free(exchange);
    }
  } release{exchange, self};
  // An answer from before a reconnect, of an exchange replaced meanwhile,
  // or for a binding that got established meanwhile, changes nothing.
  if (self->state_ != State::kAuthenticating || self->epoch_ != self->auth_epoch_ ||
      self->auth_ != exchange) {
    return;
  }
  const fs::AuthenticationResp &reply = exchange->response;
  const bool first_key = !self->session_keys_.Current();
  bool client_rotates = true;
  int error = result;
  if (error == 0) {
    error = CheckAuthenticationResp(exchange->request.challenge(), reply, &client_rotates);
  }
  if (error == 0 && !self->session_keys_.AgreeOn(reply.sessionkey())) {
    error = EINVAL;  // too short to be a session key
  }
  if (error != 0) {
    const RpcLogTarget target{self->instance_, self->slot_};
    char text[kIpTextSize];
    exchange->peer.Format(text, sizeof text);
    RPC_LOG_TO(target, 1, "Authentication to %s failed with %d\n", text, error);
    // Every peer that waited for this exchange fails with it.
    for (int position = 0; position < kMaxBindingIps; ++position) {
      PeerSlot &peer = self->peers_[self->peer_order_[position]];
      if (peer.connection && peer.state == PeerState::kAuthenticating) {
        peer.connection->Close(error);
      }
    }
    return;
  }
  self->renews_session_keys_ = client_rotates;
  if (first_key) {
    self->session_keys_.ScheduleRotation(static_cast<int64_t>(self->table_->scan_tick()));
  }
  self->events_.Note(BindingEvent::kAuthenticated);
  self->AuthenticationComplete();
}

void RpcBinding::AuthenticationComplete() {
  const RpcLogTarget target{instance_, slot_};
  if (RpcTraceAtLeast(target, 5)) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 5, "Authentication complete for %s\n", text);
  }
  RpcPeer *established = nullptr;
  for (int position = 0; position < kMaxBindingIps; ++position) {
    PeerSlot &peer = peers_[peer_order_[position]];
    // Accepted connections prove themselves on their own.
    if (!peer.connection || peer.state != PeerState::kAuthenticating || peer.incoming) continue;
    peer.state = PeerState::kConnected;
    if (established) {
      ++ips_connected_;
    } else {
      established = peer.connection;
    }
  }
  if (established) ConnectionEstablished(established);
}

bool RpcBinding::AwaitsProof(const RpcPeer *connection) const {
  const PeerSlot *peer = SlotOf(connection);
  return peer && peer->incoming && peer->state == PeerState::kAuthenticating;
}

void RpcBinding::FinishAuthentication(RpcPeer *connection) {
  PeerSlot *peer = SlotOf(connection);
  if (!peer || peer->state != PeerState::kAuthenticating) return;
  peer->state = PeerState::kConnected;
  ConnectionEstablished(connection);
}

bool RpcBinding::MayReplyOn(const RpcPeer *connection, bool answers_ticket) const {
  const PeerSlot *peer = SlotOf(connection);
  if (!peer) return false;
  return peer->state == PeerState::kConnected ||
         (answers_ticket && peer->state == PeerState::kAuthenticating);
}

namespace {

struct RefreshRecord {
  WorkItemHeader item{};
  RpcCall call;
  fs::RefreshTicketReq request;
  fs::RefreshTicketResp reply;
  int tries = 0;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool done = false;
  int result = 0;

  ~RefreshRecord() {
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&cond);
  }
  void Finish(int value) {
    pthread_mutex_lock(&mutex);
    result = value;
    done = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
  }
};

}  // namespace

struct RefreshSteps {
  static void Start(void *data, int32_t) {
    auto *record = static_cast<RefreshRecord *>(data);
    RpcBinding *binding = record->call.binding;
    if (!binding->LoadTicket(true)) {
      record->Finish(kRpcNoTicket);
      return;
    }
    // An unconnected binding presents the new ticket when it connects.
    if (binding->state_ != RpcBinding::State::kConnected) {
      record->Finish(0);
      return;
    }
    record->request.set_encryptedticket(binding->ticket_and_key_->encryptedticket());
    Submit(record);
  }

  static void Submit(RefreshRecord *record) {
    RpcCall &call = record->call;
    call.program = kSecureServerProgram;
    call.procedure = kRefreshTicketProc;
    call.request = &record->request;
    call.reply = &record->reply;
    call.completion = Done;
    call.user_data = record;
    call.home_instance = call.binding->instance_;
    call.home_cpu = call.binding->rpc_cpu();
    record->reply.Clear();
    call.binding->SubmitCall(&call);
  }

  static void Done(void *data, int32_t result) {
    auto *record = static_cast<RefreshRecord *>(data);
    RpcBinding *binding = record->call.binding;
    const RpcLogTarget target{binding->instance_, binding->slot_};
    if (result != 0) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      if (++record->tries <= kRefreshRetries) {
        RPC_LOG_TO(target, 0, "Failed to refresh ticket to %s retry %u\n", text, record->tries);
        Submit(record);
        return;
      }
      RPC_LOG_TO(target, 0, "Failed to update ticket to %s error %d\n", text, result);
      record->Finish(result);
      return;
    }
    // A server that refused the ticket keeps the old one in force: that is
    // a failure of the refresh, not a success.
    record->Finish(record->reply.status());
  }
};

int RpcBinding::RefreshTicket() {
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (cpu == rpc_cpu() && instance == instance_) return EDEADLK;
  if (!secure_) return EINVAL;
  RefreshRecord record;
  record.call.binding = this;
  PostToSlot(instance_, rpc_cpu(), &record.item, RefreshSteps::Start, &record, 0);
  pthread_mutex_lock(&record.mutex);
  while (!record.done) pthread_cond_wait(&record.cond, &record.mutex);
  pthread_mutex_unlock(&record.mutex);
  return record.result;
}

}  // namespace tesk
