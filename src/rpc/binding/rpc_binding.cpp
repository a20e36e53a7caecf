// The call table of a binding: submitting, reply matching, reply data,
// completions and time-outs. RPC CPU only.
#include "rpc/binding/rpc_binding.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/frame_reply.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/runtime/rpc_timeout.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// The epoch fills the high half and the call id the low half, so epoch 2 with call id 5 gives
// 0x0000000200000005. Calls of different epochs cannot collide even when their ids repeat.
uint64_t CallKey(uint32_t epoch, uint32_t call_id) {
  return (static_cast<uint64_t>(epoch) << 32) | call_id;
}

// Reads whose callers size their buffers even for a reply without data.
bool ReturnsData(uint16_t program, uint16_t procedure) {
  return (program == 28 && (procedure == 22 || procedure == 122)) ||
         (program == 35 && procedure == 3);
}

// Completions run directly on their own slot since the last queued one,
// per (instance, CPU slot).
uint32_t g_direct_completions[MAX_INSTANCES][kDispatchCpuSlots];

// The issuing CPU slots whose completions never wait for their own thread.
constexpr int kFirstDirectCompletionCpu = 9;
constexpr int kLastDirectCompletionCpu = 14;

// Entry point for queued completions. The posted data is the call itself, so completion and
// user_data are read from the record only when this runs on the home slot.
void RunCompletion(void *data, int32_t result) {
  auto *call = static_cast<RpcCall *>(data);
  call->completion(call->user_data, result);
}

}  // namespace

RpcBinding::RpcBinding(BindingTable *table, int instance, int slot)
    : table_(table), instance_(instance), slot_(slot) {
  idle_close_ticks_ = BindingIdleCloseTicks();
  events_.Note(BindingEvent::kMade);
}

int RpcBinding::rpc_cpu() const { return table_->rpc_cpu(); }

// The codes are not the enumerator values: kAuthenticating is third in State but reports 6. A cast
// would therefore give wrong numbers, and a new state needs its own case here or it reads as 0.
uint32_t RpcBinding::StateCode() const {
  switch (state_.load()) {
    case State::kIdle: return 0;
    case State::kConnecting: return 1;
    case State::kConnected: return 2;
    case State::kClosing: return 3;
    case State::kRetired: return 4;
    case State::kAuthenticating: return 6;
    case State::kLocal: return 8;
  }
  return 0;
}

// Ends a call with `result`. It does not touch the call table, the queues or the connection's own
// reference, so callers must have taken the call out of those first. The record may be reused as
// soon as the completion runs; nothing may read it after that.
void RpcBinding::Complete(RpcCall *call, int result) {
  call->state = RpcCall::State::kIdle;
  call->result = result;
  call->connection = nullptr;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  // A completion for the slot of this very thread runs at once, except on
  // CPU slot 1 and every 64th in a row, which go through its queue so that
  // chains of completions cannot grow without end. Calls issued from CPU
  // slots 9..14 are completed at once wherever this runs: the RPC servers of
  // a client never run in server mode.
  const bool own_slot =
      cpu != 0 && cpu != 1 && cpu == call->home_cpu && instance == call->home_instance;
  // The counter is never reset: 63 completions run directly, the 64th is posted, and wrap-around
  // at 2^32 keeps that rhythm. The slot range is tested only when own_slot is false, so a call
  // that completes on its own slot 10 still follows the 64 rule.
  if (own_slot ? ++g_direct_completions[instance][cpu] % 64 != 0
               : call->home_cpu >= kFirstDirectCompletionCpu &&
                     call->home_cpu <= kLastDirectCompletionCpu) {
    call->completion(call->user_data, result);
    return;
  }
  // The work item lives inside the call, so the record must stay untouched until RunCompletion has
  // run.
  PostToSlot(call->home_instance, call->home_cpu, &call->work_item, RunCompletion, call, result);
}

// Prepares the per-submission state and hands the call to ConnectToPeer. Since the record may be a
// reused one, everything an earlier run left that matters here is set again.
void RpcBinding::SubmitCall(RpcCall *call) {
  // The bit has to be read before the next line clears it: 0x8016 becomes no_timeout with
  // procedure 0x0016. The cleared value is stored back, so a caller that reuses the record must
  // set the bit again.
  call->no_timeout = (call->procedure & kNoTimeoutProcedureBit) != 0;
  call->procedure &= static_cast<uint16_t>(~kNoTimeoutProcedureBit);
  if (call->no_data) call->data.clear();
  call->call_id = ++last_call_id_;
  events_.Note(BindingEvent::kCallSubmitted);
  call->state = RpcCall::State::kWaitingToSend;
  call->reply_data_length = 0;
  // Armed before connecting, so time spent waiting for a connection counts against the call's
  // time-out.
  call->deadline_tick = DeadlineTick(call->timeout_ms ? call->timeout_ms : CallTimeoutMs());
  ConnectToPeer(call);
}

// Division rounds down: 30000 ms armed at scan tick 500 gives 800, and ExpireCalls, which tests
// for strictly less, fails the call at tick 801. Anything under 100 ms gives the current tick and
// expires at the next one.
uint64_t RpcBinding::DeadlineTick(uint64_t timeout_ms) const {
  return timeout_ms / kBindingScanPeriodMs + table_->scan_tick();
}

// The epoch and call id form the key, so both must be set before this and stay unchanged while the
// call is listed. The table only borrows the pointer.
void RpcBinding::AddToCallTable(RpcCall *call) {
  calls_[CallKey(call->epoch, call->call_id)] = call;
}

// Look-up and removal are one step, so whichever comes first, the reply or the time-out, ends the
// call and the other finds nothing.
RpcCall *RpcBinding::TakeFromCallTable(uint32_t call_id, uint32_t epoch) {
  auto it = calls_.find(CallKey(epoch, call_id));
  if (it == calls_.end()) return nullptr;
  RpcCall *call = it->second;
  calls_.erase(it);
  return call;
}

// Matches a reply to its call and takes it as far as the parse, here or on an offload slot.
// `message` and `data` are views of the frame, so whatever must outlast this function is copied.
void RpcBinding::ReplyArrived(RpcPeer *connection, const fs::RpcHeader &header,
                              std::string_view message, std::string_view data, uint64_t unread) {
  const uint32_t program = header.progproc() >> 16;
  const uint32_t procedure = header.progproc() & 0xffff;
  if (program == kErrorReplyProgram && connection &&
      (procedure == kErrorReplyTicketRefused || procedure == kErrorReplyServerKeyMissing)) {
    // The refusal holds for every connection of the binding; a file
    // server takes a missing key of its peer for a refused ticket.
    const bool file_server = connection->server() && connection->server()->file_server_mode();
    // Handled before the epoch and the call id are looked at, because the whole binding is
    // affected rather than one call. A file server that receives kErrorReplyServerKeyMissing thus
    // closes with kRpcTicketRefused, while others close with kRpcServerKeyMissing.
    CloseAllConnections(procedure == kErrorReplyTicketRefused || file_server
                            ? kRpcTicketRefused
                            : kRpcServerKeyMissing);
    return;
  }
  // A reply to a request of another epoch is only dropped; the connection stays open and no call
  // is failed.
  if (header.epoch() != epoch_) {
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 1,
               "Dropping reply, seqno %lld binding epoch %u hdr epoch %u connid %u sock %d",
               static_cast<long long>(header.seqno()), epoch_, header.epoch(), header.connid(),
               connection ? connection->socket() : -1);
    return;
  }
  RpcCall *call = TakeFromCallTable(header.callid(), header.epoch());
  if (!call) return;  // timed out or failed already
  // A reply may come on any connection of the binding; on a secure one it
  // names the connection its request went out on.
  const bool secure_prefix = connection && connection->layout() == FrameLayout::kSecure;
  // The look-up already matched call id and epoch, so the sequence number and, on a secure layout,
  // the connection id are what can differ here. The call has left the table by now and must be
  // completed on this path too.
  if (header.seqno() != call->seq_no || header.callid() != call->call_id ||
      (secure_prefix && header.connid() != call->peer_connection_id)) {
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 0, "Wrong call, closing connection\n");
    // Forget comes before Complete, which clears call->connection and may give the record back to
    // its owner. The connection that sent the request can be another one than `connection`.
    if (call->connection) call->connection->Forget(call);
    Complete(call, kRpcWrongReply);
    if (connection) connection->Close(kRpcWrongReply);
    return;
  }
  if (call->connection) call->connection->Forget(call);
  const RpcLogTarget target{instance_, slot_};
  constexpr uint32_t kHeartbeat = (2345u << 16) | 33u;
  if (RpcTraceAtLeast(target, 3) && connection && header.progproc() != kHeartbeat) {
    char text[kIpTextSize];
    connection->peer().Format(text, sizeof text);
    RPC_LOG_TO(target, 3,
               "<ReplyArrived ip %s proc %d.%d seq %lld callid %u sock %d peerEpoch %u len %d mtr "
               "%d rdmapayload %d ctxstate %d hdrhasrdma %d \n",
               text, int(program), int(procedure), static_cast<long long>(header.seqno()),
               header.callid(), connection->socket(), header.epoch(), int(message.size()),
               int(data.size() + unread), header.rdmapayload() ? 1 : 0,
               data.empty() && unread ? 12 : 4, header.has_rdmainfo() ? 1 : 0);
  }
  // Any other error reply of program 1 fails the call it answers.
  if (program == kErrorReplyProgram) {
    Complete(call, kRpcErrorReply);
    return;
  }
  int result = 0;
  if (call->reply && connection && connection->server()) {
    // Slot 0 means the message is parsed right here.
    const int cpu = connection->server()->OffloadCpu(message.size());
    if (cpu != 0) {
      OffloadReplyParse(call, connection, cpu, message, data, unread);
      return;
    }
  }
  // A parse error travels on in `result` and makes DeliverReplyData skip the data. A raw consumer
  // cannot fail the call, and with neither target set the message is ignored.
  if (call->reply) {
    result = ParseReplyMessage(message, call->reply);
  } else if (call->raw_reply) {
    call->raw_reply(call->raw_reply_data, message.size(),
                    reinterpret_cast<const uint8_t *>(message.data()));
  }
  DeliverReplyData(call, connection, result, data, unread);
}

// First of three hops: this copies the reply on the RPC CPU, ParseOffloadedReply parses it on
// `cpu`, and OffloadedReplyParsed continues back on the RPC CPU. Meanwhile the call is in
// offloaded_ instead of calls_, so ExpireCalls marks it but does not fail it.
void RpcBinding::OffloadReplyParse(RpcCall *call, RpcPeer *connection, int cpu,
                                   std::string_view message, std::string_view data,
                                   uint64_t unread) {
  const RpcLogTarget target{instance_, slot_};
  if (RpcTraceAtLeast(target, 6)) {
    char text[kIpTextSize];
    connection->peer().Format(text, sizeof text);
    RPC_LOG_TO(target, 6, "%s Deserialize %d.%d at cpu %d wa %p  protohdr size %d\n", text,
               int(call->program), int(call->procedure), cpu, static_cast<void *>(call),
               int(message.size()));
  }
  // The frame's buffer goes on with the next frame meanwhile.
  call->offload_message.assign(message.data(), message.size());
  call->offload_data.assign(data.data(), data.size());
  call->offload_unread = unread;
  call->moved_to_dispatch_list = false;
  call->binding = this;
  offloaded_.push_back(call);
  // Keeps the unread bytes on the socket reserved for this call until the parse is over;
  // PeerHoldingData finds the connection again through this link.
  if (unread != 0) connection->ParkReplyData(call);
  // Must stay last: once posted, the call belongs to the other slot. Its single work item serves
  // each hop in turn.
  PostToSlot(instance_, cpu, &call->work_item, ParseOffloadedReply, call, 0);
}

// Runs off the RPC CPU, so it works on the call alone and uses the binding just to find the way
// back. Its lists must not be touched here.
void RpcBinding::ParseOffloadedReply(void *data, int32_t) {
  auto *call = static_cast<RpcCall *>(data);
  const int result = ParseReplyMessage(call->offload_message, call->reply);
  PostToSlot(call->binding->instance_, call->binding->rpc_cpu(), &call->work_item,
             OffloadedReplyParsed, call, result);
}

void RpcBinding::OffloadedReplyParsed(void *data, int32_t result) {
  auto *call = static_cast<RpcCall *>(data);
  RpcBinding *binding = call->binding;
  auto &offloaded = binding->offloaded_;
  offloaded.erase(std::remove(offloaded.begin(), offloaded.end(), call), offloaded.end());
  RPC_LOG_TO((RpcLogTarget{binding->instance_, binding->slot_}), 6,
             " Deserialization done: (%d.%d) err %d w %p\n", int(call->program),
             int(call->procedure), int(result), data);
  // Swapping with an empty string gives the buffer back, where clear() could keep a large
  // message's memory in a reusable record.
  std::string().swap(call->offload_message);
  // Moved to a local because DeliverReplyData may complete the call, and the view passed to it
  // must not depend on a record that can be reused.
  const std::string held = std::move(call->offload_data);
  call->offload_data.clear();
  const uint64_t unread = call->offload_unread;
  call->offload_unread = 0;
  if (unread == 0) {
    binding->DeliverReplyData(call, nullptr, result, held, 0);
    return;
  }
  // The data still on the socket waited for the parse.
  RpcPeer *holder = binding->PeerHoldingData(call);
  // `holder` is null when the connection closed during the parse. Otherwise its data is dropped
  // and reading resumed before the call completes.
  if (result != 0) {
    if (holder) {
      holder->DropReplyData();
      holder->ResumeReading();
    }
    binding->Complete(call, result);
    return;
  }
  // Read beforehand, as the call may be completed and reused inside DeliverReplyData. Data left
  // for its owner keeps the connection paused.
  const bool on_demand = call->data_on_demand;
  binding->DeliverReplyData(call, holder, 0, held, unread, true);
  if (holder && !on_demand) holder->ResumeReading();
}

// Decides where bulk data goes: copied into held_data when it came in the frame, otherwise parked
// on the connection. `connection` may be null when there is no unread data, or when `parked` is
// set and the holder has gone.
void RpcBinding::DeliverReplyData(RpcCall *call, RpcPeer *connection, int result,
                                  std::string_view data, uint64_t unread, bool parked) {
  const uint64_t length = data.size() + unread;
  call->reply_data_length = 0;
  call->reply_data_pending = 0;
  call->held_data.clear();
  if (result != 0 || length == 0) {
    if (result == 0 && call->sizer && ReturnsData(call->program, call->procedure)) {
      call->sizer(call->sizer_data, 0, &call->reply_buffers);
    }
    Complete(call, result);  // unread data is dropped by the connection
    return;
  }
  if (!data.empty()) {
    call->held_data.assign(data.data(), data.size());
  } else {
    if (!parked) connection->ParkReplyData(call);
    // Data left for its owner waits without a deadline until asked for.
    if (connection && !call->data_on_demand) connection->ArmDataDeadline(call->no_timeout);
  }
  // Runs before any byte is copied, since it may replace the buffers.
  if (call->sizer) call->sizer(call->sizer_data, length, &call->reply_buffers);
  call->reply_data_pending = length;
  // Completing with 0 while reply_data_pending is nonzero tells the owner that data still has to
  // be fetched or discarded.
  if (call->data_on_demand) {
    Complete(call, 0);
    return;
  }
  if (RpcTraceLevel(RpcLogTarget{0, slot_}) != 0) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    std::fprintf(stderr, "RPC: getdata: %s %d.%d mtr:%d ctx:%llx\n", text, int(call->program),
                 int(call->procedure), int(length),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(connection)));
  }
  ReadReplyData(call);
}

// Clears the pending count first, so a repeated read finds 0 and simply completes with 0.
void RpcBinding::ReadReplyData(RpcCall *call) {
  const uint64_t pending = call->reply_data_pending;
  call->reply_data_pending = 0;
  if (!call->held_data.empty()) {
    // The data came inside its frame.
    const std::string held = std::move(call->held_data);
    call->held_data.clear();
    size_t offset = 0;
    // With 10 bytes held and buffers of 4 and 4, 8 bytes are copied and the call ends with
    // kRpcDataLength; with buffers of 4 and 16 it gets 4 and 6 and ends with 0.
    for (const iovec &v : call->reply_buffers) {
      if (offset == held.size()) break;
      const size_t n = std::min(v.iov_len, held.size() - offset);
      std::memcpy(v.iov_base, held.data() + offset, n);
      offset += n;
    }
    call->reply_data_length = offset;
    Complete(call, offset < held.size() ? kRpcDataLength : 0);
    return;
  }
  RpcPeer *connection = PeerHoldingData(call);
  if (!connection || pending == 0) {
    // The connection went away with the data.
    Complete(call, pending == 0 ? 0 : kRpcBindingClosing);
    return;
  }
  // No Complete on this path: ending the call is left to the connection's read.
  connection->ReadReplyData(pending);
}

std::string RpcBinding::AddressesText() const {
  std::string text;
  for (int i = 0; i < address_count(); ++i) {
    char address[kIpTextSize];
    this->address(i).Format(address, sizeof address);
    char entry[kIpTextSize + 16];
    std::snprintf(entry, sizeof entry, " [%s]:%u", address, port_);
    // An entry that would bring the text to 1024 characters ends the list, so addresses are left
    // out whole and never cut.
    if (text.size() + std::strlen(entry) >= 1024) break;
    text += entry;
  }
  return text;
}

// State and connection are passed in as they were when the call expired, because by now the call
// may be detached from its connection.
void RpcBinding::LogTimeout(const RpcCall &call, RpcCall::State state, RpcPeer *connection) {
  const RpcLogTarget target{instance_, slot_};
  const std::string addresses = AddressesText();
  char text[kIpTextSize] = "Invalid IP";
  if (connection) connection->peer().Format(text, sizeof text);
  switch (state) {
    case RpcCall::State::kSending:
      RPC_LOG_TO(target, 0, "Timing out request %u.%u xmitting to [%s]:%u\nbinding ips are:%s \n",
                 unsigned(call.program), unsigned(call.procedure), text, port_,
                 addresses.c_str());
      return;
    case RpcCall::State::kSent:
      TESK_RPC_ASSERT(!call.is_reply, "!t->isReply()");
      RPC_LOG_TO(target, 0, "Timing out request %u.%u sent to [%s]:%u\nbinding ips are:%s \n",
                 unsigned(call.program), unsigned(call.procedure), text, port_,
                 addresses.c_str());
      return;
    default:
      RPC_LOG_TO(target, 0, "Timing out request %u.%u waiting to xmit \nbinding ips are:%s \n",
                 unsigned(call.program), unsigned(call.procedure), addresses.c_str());
      return;
  }
}

// Works in two phases: due calls are first collected and unlinked, then completed. A completion
// may run at once and submit new calls, which would invalidate the iterators if it ran inside the
// loops.
void RpcBinding::ExpireCalls(uint64_t tick, int64_t now_ms) {
  struct Expired {
    RpcCall *call;
    RpcCall::State state;
    RpcPeer *connection;
  };
  std::vector<Expired> expired;
  // A frame being written cannot be continued: its connection closes.
  std::vector<RpcPeer *> stuck;
  const bool never = no_timeout_.load();
  auto due = [tick, never](const RpcCall *call) {
    return !never && !call->no_timeout && call->deadline_tick < tick;
  };
  auto take = [&](RpcCall *call) {
    RpcPeer *connection = call->connection;
    // A call already sent needs neither branch: leaving calls_ is enough, and a late reply then
    // finds no entry.
    if (call->state == RpcCall::State::kSending && connection) {
      connection->Forget(call);
      if (std::find(stuck.begin(), stuck.end(), connection) == stuck.end()) {
        stuck.push_back(connection);
      }
    } else if (call->state == RpcCall::State::kWaitingToSend) {
      Unqueue(call);
    }
    expired.push_back({call, call->state, connection});
  };
  bool waiting_expired = false;
  for (RpcCall *reply : std::vector<RpcCall *>(replies_)) {
    if (due(reply)) take(reply);
  }
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // Replies were examined through replies_ above; without this test one could be listed twice.
    if (!(*it)->is_reply && due(*it)) {
      expired.push_back({*it, RpcCall::State::kWaitingToSend, nullptr});
      it = waiting_.erase(it);
      waiting_expired = true;
    } else {
      ++it;
    }
  }
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (due(it->second)) {
      take(it->second);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  // A reply being parsed elsewhere is not failed twice: its parse ends it.
  for (RpcCall *call : offloaded_) {
    // The flag also keeps the line from being logged again at every later scan.
    if (!call->moved_to_dispatch_list && due(call)) {
      call->moved_to_dispatch_list = true;
      RPC_LOG_TO((RpcLogTarget{instance_, slot_}), 0, "Moved rpcwa for %u.%u to dispatch list",
                 unsigned(call->program), unsigned(call->procedure));
    }
  }
  for (const Expired &entry : expired) {
    LogTimeout(*entry.call, entry.state, entry.connection);
    if (entry.call->is_reply) {
      CompleteReply(entry.call, kRpcTimedOut);
    } else {
      Complete(entry.call, kRpcTimedOut);
    }
  }
  for (RpcPeer *connection : stuck) {
    // A completion above may already have closed the connection. SlotOf only compares pointers, so
    // it goes first and state() is read just for a connection the binding still holds.
    if (SlotOf(connection) && connection->state() != RpcPeer::State::kClosed) {
      connection->Close(kRpcTimedOut);
    }
  }
  // A connect that never ends may hold a handle that is no longer a socket.
  if (waiting_expired && state_ == State::kConnecting) {
    // Whole seconds, at least one: 30000 ms gives 30, and 500 ms would give 0 but is raised to 1.
    const int64_t limit = std::max<int64_t>(1, static_cast<int64_t>(CallTimeoutMs() / 1000));
    for (const PeerSlot &peer : peers_) {
      if (peer.connection && peer.state == PeerState::kConnecting) {
        peer.connection->CloseIfConnectStale(now_ms / 1000, limit);
      }
    }
  }
  for (const PeerSlot &peer : peers_) {
    if (peer.connection) peer.connection->ExpireData(tick);
  }
}

// Searches afresh instead of trusting a stored pointer, so a connection that closed since the data
// was parked yields null.
RpcPeer *RpcBinding::PeerHoldingData(const RpcCall *call) const {
  for (const PeerSlot &peer : peers_) {
    if (peer.connection && peer.connection->data_call() == call) return peer.connection;
  }
  return nullptr;
}

}  // namespace tesk
