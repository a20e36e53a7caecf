#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "cidcache/server_key_steps.h"
#include "platform/clock.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/frame/frame.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/session_keys.h"
#include "rpc/frame_test_support.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/rpc_log_test.h"
#include "security/cluster_options.h"
#include "security/security.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr char kCluster[] = "seccluster";
constexpr uint32_t kUid = 1234;

// Runs `fn` on a thread registered with the dispatcher of `instance`, so
// that it sees that instance's security stores.
void OnInstance(int instance, const std::function<void()> &fn) {
  std::thread thread([&] {
    RegisterDispatcherThread(20, instance);
    fn();
  });
  thread.join();
}

fs::TicketAndKey MakeTicketAndKey(const fs::Key &user_key, uint32_t uid, const std::string &name,
                                  uint32_t only_from_ipv4 = 0, uint64_t expiry = 0) {
  fs::Ticket ticket = testing::UserTicket(user_key, uid);
  if (only_from_ipv4) ticket.add_ipaddrs(static_cast<int32_t>(only_from_ipv4));
  if (expiry) ticket.set_expirytime(expiry);
  ticket.mutable_usercreds()->set_username(name);
  ticket.set_blacklistable(true);
  fs::TicketAndKey tk;
  tk.set_encryptedticket(testing::SealTestTicket(ticket));
  *tk.mutable_userkey() = user_key;
  *tk.mutable_usercreds() = ticket.usercreds();
  tk.set_expirytime(4000000000ULL);
  tk.set_creationtime(ticket.creationtime());
  return tk;
}

// A ticket-and-key of the user whose ticket `change` adjusts.
// Sealed for `key_type`: a ticket of the cluster key comes from another
// cluster.
fs::TicketAndKey MakeTicketAndKeyWith(const fs::Key &user_key, uint32_t uid,
                                      const std::function<void(fs::Ticket *)> &change,
                                      fs::ServerKeyType key_type = fs::ServerKey) {
  fs::Ticket ticket = testing::UserTicket(user_key, uid);
  ticket.mutable_usercreds()->set_username("alice");
  change(&ticket);
  fs::TicketAndKey tk;
  tk.set_encryptedticket(testing::SealTestTicket(ticket, key_type));
  *tk.mutable_userkey() = user_key;
  *tk.mutable_usercreds() = ticket.usercreds();
  tk.set_expirytime(4000000000ULL);
  tk.set_creationtime(ticket.creationtime());
  return tk;
}

fs::RpcBindingRequest SecureRequest(uint16_t port, const char *cluster = kCluster) {
  fs::RpcBindingRequest request = LoopbackRequest(port, 1);
  request.set_secure(true);
  request.set_clustername(cluster);
  request.set_keytype(fs::ServerKey);
  return request;
}

// Secure servers: both RPC servers of the instance speak the secure layout,
// the server key is installed and the user's ticket for the cluster stored.
class SecureCallTest : public ::testing::Test {
 protected:
  SecureCallTest() : instance_(NextTestInstance()) {
    InstallBindingLayer();
    char option[] = "secure=true";
    SetClusterOptionEntry(kCluster, option);
    NoteClusterOptionsParsed();
    user_key_ = testing::MakeKey(0x21);
    OnInstance(instance_, [&] {
      testing::InstallServerKey();
      SetTicket(MakeTicketAndKey(user_key_, kUid, "alice"));
    });
    server_.reset(new LoopServer(instance_, 0, 0, kCluster));
    server_->server().RegisterProgram(&echo_, RpcCpuOfThreadIndex(0));
    client_.reset(new LoopServer(instance_, 1, 0, kCluster));
    // An instance used before may hold an earlier test's blacklist.
    RunOnSlot(instance_, RpcCpuOfThreadIndex(0), [] {
      fs::Security::GetSecurityInstance()->UpdateBlacklistedAe(nullptr, nullptr, 0, true);
    });
  }
  ~SecureCallTest() override {
    client_.reset();
    server_.reset();
  }
  static void SetTicket(const fs::TicketAndKey &tk) {
    fs::TicketAndKey copy = tk;
    fs::Security::GetSecurityInstance()->SetTicketAndKey(fs::ServerKey, kCluster, &copy);
  }
  RpcBinding *Binding() { return GetBindingToOn(instance_, SecureRequest(server_->port())); }
  int Echo(RpcBinding *binding, std::string *answer = nullptr) {
    fs::RpcBindingRequest request, reply;
    request.set_text13("secret");
    const int result = binding->SendRequest(kEchoProgram, kEcho, &request, &reply);
    if (answer) *answer = reply.text13();
    return result;
  }

  FrameLayoutKeeper layout_;  // first: put back once the servers are gone
  const int instance_;
  fs::Key user_key_;
  EchoProgram echo_;
  std::unique_ptr<LoopServer> server_;
  std::unique_ptr<LoopServer> client_;
};

TEST_F(SecureCallTest, ASecureCallAuthenticatesAndComesBack) {
  RpcBinding *binding = Binding();
  std::string answer;
  ASSERT_EQ(Echo(binding, &answer), 0);
  EXPECT_EQ(answer, "secret!");
  EXPECT_EQ(binding->state(), RpcBinding::State::kConnected);
  ASSERT_TRUE(binding->HasSessionKey());
  EXPECT_EQ(binding->CurrentSessionKey()->key().size(), kSessionKeySize);
  EXPECT_EQ(Echo(binding), 0);
}

// At trace level 4 the authentication request is traced as every other
// request is, once.
TEST_F(SecureCallTest, TheAuthenticationAndTheCallAreEachTracedOnce) {
  client_->server().set_trace_level(4);
  ::testing::internal::CaptureStderr();
  const int result = Echo(Binding());
  const std::string log = ::testing::internal::GetCapturedStderr();
  client_->server().set_trace_level(0);
  ASSERT_EQ(result, 0);
  auto count = [&log](const std::string &part) {
    size_t n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(">Rpc "), 2u) << log;
  EXPECT_EQ(count(" 4001.1 e:"), 1u) << log;
  EXPECT_EQ(count(" 5001.1 e:"), 1u) << log;
}

TEST_F(SecureCallTest, EachAuthenticationTakesItsExchangeFromTheSlotsPoolAndGivesItBack) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  Slab<AuthenticationWA> *pool = BindingSlabFamily<AuthenticationWA>(1).slab(instance_);
  ASSERT_NE(pool, nullptr);
  int32_t kept = 0;
  RunOnSlot(instance_, RpcCpuOfThreadIndex(1), [&] {
    EXPECT_EQ(pool->active_count(), 0);
    EXPECT_GE(pool->free_count(), 1);
    kept = pool->free_count();
  });
  // Reconnecting authenticates anew with the exchange kept in the pool.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(binding->CloseAndWait(), 0);
    ASSERT_EQ(Echo(binding), 0);
  }
  RunOnSlot(instance_, RpcCpuOfThreadIndex(1), [&] {
    EXPECT_EQ(pool->active_count(), 0);
    EXPECT_EQ(pool->free_count(), kept);
  });
}

TEST_F(SecureCallTest, ACallWithoutATicketForTheClusterFailsWithNoTicket) {
  RpcBinding *binding = GetBindingToOn(instance_, SecureRequest(server_->port(), "othercluster"));
  EXPECT_EQ(Echo(binding), kRpcNoTicket);
  EXPECT_EQ(echo_.calls.load(), 0);
}

TEST_F(SecureCallTest, ABlacklistedUsersConnectionsCloseAndItsTicketIsRefused) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  Completion held;
  fs::RpcBindingRequest request;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {}, Completion::Done,
                                 &held),
            0);
  ASSERT_EQ(echo_.WaitForHeld(1).size(), 1u);
  BlacklistAndCloseConnections(instance_, 0, {kUid + 1}, {~0ULL >> 1}, false);
  BlacklistAndCloseConnections(instance_, 0, {kUid}, {~0ULL >> 1}, false);
  EXPECT_EQ(held.Wait(), kRpcConnectionClosed);
  // Reconnecting, the server refuses the ticket.
  EXPECT_EQ(Echo(binding), kRpcTicketRefused);
}

// A server key's answer that lists a user closes that user's connections
// on the first RPC thread, where the key fetch stores what it received.
TEST_F(SecureCallTest, ABlacklistInAServerKeyAnswerClosesTheUsersConnections) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  Completion held;
  fs::RpcBindingRequest request;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {}, Completion::Done,
                                 &held),
            0);
  ASSERT_EQ(echo_.WaitForHeld(1).size(), 1u);
  fs::grix::GetServerKeyResponse answer;
  answer.set_status(0);
  *answer.mutable_serverkey() = testing::MakeKey(0x31);
  fs::grix::BlacklistedAeMsg *listed = answer.add_blacklist();
  listed->set_uid(kUid);
  listed->set_blacklisttime(~0ULL >> 1);
  fs::CredentialsMsg creds;
  creds.set_uid(kUid + 7);
  creds.add_gids(1);
  RunOnSlot(instance_, RpcCpuOfThreadIndex(0), [&] {
    EXPECT_EQ(StoreServerKeyReply(answer, "no.default.cluster", creds, nullptr), 0);
  });
  EXPECT_EQ(held.Wait(), kRpcConnectionClosed);
  // Reconnecting, the server refuses the ticket.
  EXPECT_EQ(Echo(binding), kRpcTicketRefused);
}

// A ticket checked for another thread runs on the first RPC thread, whose
// blacklist the blacklist calls change: a user listed there is refused,
// and taken off the list is accepted again.
TEST_F(SecureCallTest, AwaitedTicketChecksUseTheFirstRpcThreadsBlacklist) {
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  const std::string &blob = tk.encryptedticket();
  auto check = [&] {
    int result = -1;
    OnInstance(instance_, [&] {
      fs::Ticket ticket;
      result = fs::Security::GetSecurityInstance()->DecryptTicketAwait(
          reinterpret_cast<const unsigned char *>(blob.data()), static_cast<int>(blob.size()),
          &ticket, nullptr);
    });
    return result;
  };
  EXPECT_EQ(check(), 0);
  // Each change is queued to the first RPC thread before the check that
  // follows it, which is queued there from the same thread.
  OnInstance(instance_, [&] {
    BlacklistAndCloseConnections(instance_, 0, {kUid}, {~0ULL >> 1}, false);
    fs::Ticket ticket;
    EXPECT_EQ(fs::Security::GetSecurityInstance()->DecryptTicketAwait(
                  reinterpret_cast<const unsigned char *>(blob.data()),
                  static_cast<int>(blob.size()), &ticket, nullptr),
              128);
    RemoveFromBlacklistAsync(instance_, 0, {kUid});
    EXPECT_EQ(fs::Security::GetSecurityInstance()->DecryptTicketAwait(
                  reinterpret_cast<const unsigned char *>(blob.data()),
                  static_cast<int>(blob.size()), &ticket, nullptr),
              0);
  });
}

TEST_F(SecureCallTest, ATicketBoundToAnotherAddressIsRefusedAndOneBoundToThisOneTaken) {
  struct Case {
    uint32_t bound_to;
    int expected;
  };
  for (const Case &c : {Case{0x0a000009, kRpcTicketRefused}, Case{0x7f000001, 0}}) {
    OnInstance(instance_,
               [&] { SetTicket(MakeTicketAndKey(user_key_, kUid, "alice", c.bound_to)); });
    RpcBinding *binding = Binding();
    EXPECT_EQ(Echo(binding), c.expected) << std::hex << c.bound_to;
  }
}

TEST_F(SecureCallTest, TheServerTakesThePeersRightsFromItsTicketAndHandsThemToItsPrograms) {
  struct Case {
    const char *name;
    bool own_user;
    std::function<void(fs::Ticket *)> change;
    bool acts_for_others;
    bool limited;
    bool binding_flag;
    fs::ServerKeyType sealed_for = fs::ServerKey;
  };
  const Case cases[] = {
      {"plain", false, [](fs::Ticket *) {}, false, false, false},
      {"impersonating", false, [](fs::Ticket *t) { t->set_canimpersonate(true); }, true, false,
       false},
      {"server's own user", true, [](fs::Ticket *) {}, true, false, false},
      {"impersonating with ids", false,
       [](fs::Ticket *t) {
         t->set_canimpersonate(true);
         t->add_auxidsb(7);
       },
       true, true, false},
      {"ids without the right", false, [](fs::Ticket *t) { t->add_auxidsa(7); }, false, false,
       false},
      {"binding flag", false, [](fs::Ticket *t) { t->set_auxflaga(true); }, false, false, true},
      // A call from another cluster acts for its users.
      {"another cluster", false, [](fs::Ticket *) {}, true, false, false, fs::ClusterKey},
      {"another cluster with ids", false, [](fs::Ticket *t) { t->add_auxidsa(7); }, true, true,
       false, fs::ClusterKey},
  };
  // The server opens tickets of another cluster with the cluster key.
  OnInstance(instance_, [] {
    fs::Key cluster_key = testing::InstallServerKey();
    fs::Security::GetSecurityInstance()->SetKey(fs::ClusterKey, &cluster_key);
  });
  for (const Case &c : cases) {
    const uint32_t uid = c.own_user ? SecureServerEffectiveUid() : kUid;
    OnInstance(instance_,
               [&] { SetTicket(MakeTicketAndKeyWith(user_key_, uid, c.change, c.sealed_for)); });
    // A binding of its own: the server at another loopback address.
    fs::RpcBindingRequest request = SecureRequest(server_->port());
    IpAddr(0x7f000002 + uint32_t(&c - cases)).ToIPAddress(request.mutable_ips(0));
    RpcBinding *binding = GetBindingToOn(instance_, request);
    Completion held;
    fs::RpcBindingRequest hold;
    ASSERT_EQ(
        binding->SendRequest(kEchoProgram, kHold, &hold, nullptr, {}, {}, Completion::Done, &held),
        0);
    auto contexts = echo_.WaitForHeld(1);
    ASSERT_EQ(contexts.size(), 1u) << c.name;
    RpcCallContext *context = contexts.back();
    const RpcBinding *served = RpcBinding::OfContext(context);
    EXPECT_EQ(served->PeerMayActForOthers(), c.acts_for_others) << c.name;
    EXPECT_EQ(served->PeerLimitedToIdLists(), c.limited) << c.name;
    EXPECT_EQ(served->PeerBindingFlag(), c.binding_flag) << c.name;
    // The program sees who calls: the ticket's credentials and its rights.
    EXPECT_NE(context->flags & kContextCredentials, 0u) << c.name;
    EXPECT_EQ(context->credentials.uid(), uid) << c.name;
    EXPECT_EQ((context->flags & kContextMayImpersonate) != 0, c.acts_for_others) << c.name;
    EXPECT_EQ((context->flags & kContextIdListsOnly) != 0, c.limited) << c.name;
    EXPECT_EQ((context->flags & kContextBindingFlag) != 0, c.binding_flag) << c.name;
    EXPECT_EQ(context->origin, c.sealed_for == fs::ClusterKey ? 3 : 1) << c.name;
    fs::RpcBindingRequest done;
    ASSERT_EQ(RpcBinding::ReplyWithMessage(context, done), 0);
    ASSERT_EQ(held.Wait(), 0) << c.name;
  }
}

std::mutex g_reply_frame_mutex;
std::string g_reply_frame;

ReplyHookAction KeepReplyFrame(const RpcCallContext &, const fs::Key *, std::string *frame) {
  std::lock_guard<std::mutex> lock(g_reply_frame_mutex);
  g_reply_frame = *frame;
  return ReplyHookAction::kSend;
}

TEST_F(SecureCallTest, AReplyGoesInPlainOnlyWhenAskedAndAcceptedAndNeverWithSecrets) {
  RpcBinding *binding = Binding();
  // Enough replies for the client to announce what it accepts.
  for (int i = 0; i <= 17; ++i) ASSERT_EQ(Echo(binding), 0);
  SetReplySendHook(KeepReplyFrame);
  struct Case {
    const char *name;
    bool encrypt;
    bool with_key;
    bool in_clear;
  };
  for (const Case &c : {Case{"plain asked", false, false, true}, Case{"sealed", true, false, false},
                        Case{"key inside", false, true, false}}) {
    Completion held;
    fs::RpcBindingRequest hold;
    ASSERT_EQ(
        binding->SendRequest(kEchoProgram, kHold, &hold, nullptr, {}, {}, Completion::Done, &held),
        0);
    auto contexts = echo_.WaitForHeld(1);
    ASSERT_EQ(contexts.size(), 1u) << c.name;
    const std::string marker = "visible-marker-0123456789";
    fs::RpcBindingRequest text;
    text.set_text13(marker);
    fs::Key key;
    key.set_key(marker);
    const google::protobuf::MessageLite &reply =
        c.with_key ? static_cast<const google::protobuf::MessageLite &>(key) : text;
    ASSERT_EQ(RpcBinding::ReplyWithMessage(contexts[0], reply, {}, c.encrypt), 0);
    ASSERT_EQ(held.Wait(), 0) << c.name;
    std::lock_guard<std::mutex> lock(g_reply_frame_mutex);
    EXPECT_EQ(g_reply_frame.find(marker) != std::string::npos, c.in_clear) << c.name;
  }
  SetReplySendHook(nullptr);
}

// A secure server with offload CPU slots encrypts its long reply messages
// there: the caller reads them as any other.
TEST_F(SecureCallTest, RepliesEncryptedOnAnOffloadSlotReachTheCallerWhole) {
  RpcServerInitParams params;
  params.cluster_name = kCluster;
  params.reply_offload_count = 2;
  params.reply_offload_threshold = 1000;
  LoopServer offloading(instance_, 2, params);
  EchoProgram echo;
  offloading.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(2));
  DispatcherThread first_slot(instance_, 15), second_slot(instance_, 16);
  CapturedRpcLog log(RpcLogTarget{instance_, 2}, 5);
  RpcBinding *binding = GetBindingToOn(instance_, SecureRequest(offloading.port()));
  for (size_t length : {size_t{996}, size_t{995}, size_t{1500}}) {
    fs::RpcBindingRequest request, reply;
    request.set_text13(std::string(length, 's'));
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0) << length;
    EXPECT_EQ(reply.text13(), std::string(length, 's') + "!") << length;
  }
  // The encrypted lengths of the two messages at or above the threshold.
  const std::string text = log.Text();
  for (int length : {1000 + 32, 1504 + 32}) {
    EXPECT_NE(text.find("ProcedureId:1 Length serialized/encrypted ProtoBuf:" +
                        std::to_string(length) + "\n"),
              std::string::npos)
        << length << "\n"
        << text;
  }
}

TEST_F(SecureCallTest, ARefreshedTicketOfTheSameUserIsTaken) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  OnInstance(instance_,
             [&] { SetTicket(MakeTicketAndKey(testing::MakeKey(0x22), kUid, "alice")); });
  CapturedRpcLog log(RpcLogTarget{instance_, 0});
  EXPECT_EQ(binding->RefreshTicket(), 0);
  EXPECT_EQ(Echo(binding), 0);
  // The server names its binding's current peer with the port, unstamped.
  const std::string text = log.Text(false);
  EXPECT_TRUE(std::regex_search(text, std::regex("^Secureserver: Updated ticket for "
                                                 "127\\.0\\.0\\.1:[0-9]+\n")))
      << text;
}

TEST_F(SecureCallTest, ARefreshToAnotherUsersTicketIsRefusedAndReportedAsFailure) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  for (const auto &other : {std::make_pair(kUid + 1, std::string("alice")),
                            std::make_pair(kUid, std::string("mallory"))}) {
    OnInstance(instance_, [&] {
      SetTicket(MakeTicketAndKey(testing::MakeKey(0x23), other.first, other.second));
    });
    EXPECT_EQ(binding->RefreshTicket(), EINVAL) << other.first << " " << other.second;
  }
  EXPECT_EQ(Echo(binding), 0);  // the connection keeps its identity
}

// A refresh whose ticket does not open answers 22, with a line the server
// prints, unstamped, only while it traces; the ticket the connection
// authenticated with holds.
TEST_F(SecureCallTest, ARefreshWithATicketThatDoesNotOpenIsRefusedAndTracedUnstamped) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  fs::TicketAndKey unopenable = MakeTicketAndKey(testing::MakeKey(0x24), kUid, "alice");
  unopenable.set_encryptedticket(std::string(unopenable.encryptedticket().size(), 'x'));
  OnInstance(instance_, [&] { SetTicket(unopenable); });
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    CapturedRpcLog log(RpcLogTarget{instance_, 0}, level);
    EXPECT_EQ(binding->RefreshTicket(), EINVAL);
    EXPECT_EQ(log.Text(false), level == 0 ? "" : "SecureServer: unable to decrypt ticket\n");
  }
  EXPECT_EQ(Echo(binding), 0);
}

TEST_F(SecureCallTest, ARefreshOfAnUnconnectedBindingOnlyTakesTheTicket) {
  EXPECT_EQ(Binding()->RefreshTicket(), 0);
  EXPECT_EQ(echo_.calls.load(), 0);
}

// The header of call `seq` of connection `conn_id` in epoch 3.
fs::RpcHeader RequestHeader(uint32_t program, uint32_t procedure, uint64_t seq,
                            uint32_t conn_id) {
  RequestHeaderFields fields;
  fields.program = program;
  fields.procedure = procedure;
  fields.call_id = static_cast<uint32_t>(seq);
  fields.seq_no = seq;
  fields.epoch = 3;
  fields.conn_id = conn_id;
  fs::RpcHeader header;
  FillRequestHeader(fields, &header);
  return header;
}

std::string RequestFrame(uint32_t program, uint32_t procedure, uint64_t seq, uint32_t conn_id,
                         const fs::Key &key, const std::string &ticket,
                         const google::protobuf::MessageLite &message) {
  fs::RpcHeader header = RequestHeader(program, procedure, seq, conn_id);
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  frame.secure_call = true;
  frame.key = &key;
  frame.ticket = ticket;
  std::string bytes;
  EXPECT_EQ(EncodeMessageFrame(frame, &header, message, &bytes), 0);
  return bytes;
}

// The same call with the secure-call bit clear.
bool PlainRequestFrame(uint32_t program, const google::protobuf::MessageLite &message,
                       std::string *bytes) {
  fs::RpcHeader header = RequestHeader(program, kEcho, 2, 77);
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  return EncodeMessageFrame(frame, &header, message, bytes) == 0;
}

// Authenticates a raw connection to the secure server; the session key.
fs::Key Authenticate(RawPeer *peer, const fs::TicketAndKey &tk, uint64_t challenge,
                     uint32_t conn_id, fs::AuthenticationResp *answer, uint64_t peer_id = 1) {
  fs::AuthenticationReq request;
  request.set_challenge(challenge);
  request.set_peerid(peer_id);
  EXPECT_TRUE(peer->Send(RequestFrame(kSecureServerProgram, kChallengeResponseProc, 1, conn_id,
                                      tk.userkey(), tk.encryptedticket(), request)));
  FrameKeyContext keys;
  SessionKeySlots none;
  keys.session_keys = &none;
  const fs::Key user_key = tk.userkey();
  keys.obtain_session_key = [user_key](fs::Key *out) {
    *out = user_key;
    return true;
  };
  EXPECT_TRUE(peer->Read(keys));
  EXPECT_TRUE(answer->ParseFromString(std::string(peer->decoder().message())));
  return answer->sessionkey();
}

TEST_F(SecureCallTest, TheServerAnswersTheChallengePlusOneWithASessionKey) {
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  for (uint64_t challenge : {uint64_t{41}, ~uint64_t{0}}) {
    RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
    fs::AuthenticationResp answer;
    const fs::Key session = Authenticate(&peer, tk, challenge, 77, &answer);
    EXPECT_EQ(answer.status(), 0);
    EXPECT_EQ(answer.challengeresponse(), challenge + 1);  // wraps to 0
    EXPECT_EQ(session.key().size(), kSessionKeySize);
    // The server's id is random; the client with id 1 is below it almost
    // surely, so the server introduces new keys.
    EXPECT_FALSE(answer.clientrotateskey());
  }
}

// The receive path refuses a ticket that is blacklisted when it opens it;
// a user blacklisted after that, before the authentication reaches the
// secure server program, is refused there, with a time-stamped line naming
// the caller's address and port whatever the server's trace level.
TEST_F(SecureCallTest, ATicketBlacklistedOnItsWayToTheProgramIsRefusedNamingTheCallersPort) {
  // A sender at 10.5.5.5 listening on 7300, over a socket pair.
  fs::RpcHeader claim;
  claim.add_ipaddr(0x0a050505);
  claim.set_listenport(7300);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  RawPeer peer(pair[1], FrameLayout::kSecure);
  RunOnSlot(instance_, RpcCpuOfThreadIndex(0), [&] {
    EXPECT_EQ(server_->server().AddSocket(pair[0]), 0);
    EXPECT_NE(AttachIncomingConnectionFrom(claim, pair[0], server_->port(), fs::ServerKey, 0,
                                           IpAddr(0x0a050505)),
              nullptr);
  });
  fs::AuthenticationResp answer;
  const fs::Key session =
      Authenticate(&peer, MakeTicketAndKey(user_key_, kUid, "alice"), 41, 5, &answer);
  // A call of the connection stands for the next authentication, its
  // ticket opened before the user was blacklisted.
  ASSERT_TRUE(
      peer.Send(RequestFrame(kEchoProgram, kHold, 2, 5, session, "", fs::RpcBindingRequest())));
  auto held = echo_.WaitForHeld(1);
  ASSERT_EQ(held.size(), 1u);
  RpcCallContext *context = held[0];
  fs::Ticket ticket = testing::UserTicket(user_key_, kUid);
  ticket.mutable_usercreds()->set_username("alice");
  ticket.set_blacklistable(true);
  fs::AuthenticationReq request;
  request.set_challenge(42);
  const std::string bytes = request.SerializeAsString();
  CapturedRpcLog log(RpcLogTarget{instance_, 0});
  RunOnSlot(instance_, RpcCpuOfThreadIndex(0), [&] {
    const unsigned uid = kUid;
    const uint64_t since = ~0ULL >> 1;
    fs::Security::GetSecurityInstance()->UpdateBlacklistedAe(&uid, &since, 1, false);
    delete context->ticket;
    context->ticket = new fs::Ticket(ticket);
    RpcProgram *program = server_->server().FindProgram(kSecureServerProgram);
    program->HandleCall(context->binding, context, kChallengeResponseProc,
                        static_cast<int32_t>(bytes.size()),
                        reinterpret_cast<const uint8_t *>(bytes.data()));
  });
  SessionKeySlots keys_held;
  ASSERT_TRUE(keys_held.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &keys_held;
  ASSERT_TRUE(peer.Read(keys));
  EXPECT_EQ(peer.decoder().header().progproc(),
            (uint32_t{kErrorReplyProgram} << 16) | kErrorReplyTicketRefused);
  const std::string text = log.Text(false);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{4} "
                       "SecureServer: Ticket from 10\\.5\\.5\\.5:7300 for 1234 has been "
                       "blacklisted\n$")))
      << text;
}

// The side whose authentication id (the server id without its top byte)
// is the larger introduces new session keys; on equal ids the server does.
TEST_F(SecureCallTest, TheLargerAuthenticationIdRotatesTheSessionKey) {
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  const uint64_t own = server_->server().auth_id();
  struct Case {
    uint64_t peer_id;
    bool client_rotates;
  };
  for (const Case &c : {Case{own + 1, true}, Case{own, false}, Case{own - 1, false}}) {
    SCOPED_TRACE(c.peer_id);
    RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
    fs::AuthenticationResp answer;
    Authenticate(&peer, tk, 5, 77, &answer, c.peer_id);
    EXPECT_EQ(answer.status(), 0);
    EXPECT_EQ(answer.clientrotateskey(), c.client_rotates);
  }
}

struct Replay {
  const char *name;
  uint64_t second_seq;
  uint32_t second_conn_id;
};

class SecureReplayTest : public SecureCallTest, public ::testing::WithParamInterface<Replay> {};

TEST_P(SecureReplayTest, ARequestThatRepeatsOrForgesItsIdentityClosesTheConnection) {
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
  fs::AuthenticationResp answer;
  const fs::Key session = Authenticate(&peer, tk, 5, 77, &answer);
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  fs::RpcBindingRequest request;
  request.set_text13("once");
  ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, 2, 77, session, "", request)));
  ASSERT_TRUE(peer.Read(keys));
  fs::RpcBindingRequest reply;
  ASSERT_TRUE(reply.ParseFromString(std::string(peer.decoder().message())));
  EXPECT_EQ(reply.text13(), "once!");
  ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, GetParam().second_seq,
                                     GetParam().second_conn_id, session, "", request)));
  EXPECT_TRUE(peer.Closed());
  EXPECT_EQ(echo_.calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(SecureReplays, SecureReplayTest,
                         ::testing::Values(Replay{"SameSequenceNumber", 2, 77},
                                           Replay{"EarlierSequenceNumber", 1, 77},
                                           Replay{"OtherConnectionId", 3, 78}),
                         [](const ::testing::TestParamInfo<Replay> &info) {
                           return info.param.name;
                         });

using AnswerFn = std::function<void(const fs::AuthenticationReq &, fs::AuthenticationResp *)>;

// Plays the server's side of a client's authentication on `peer`: reads the
// request that carries the ticket and answers as `answer_fn` says, sealed
// with the ticket's user key.
// Answers the frame `peer` read last with `message`, sealed with `key`.
void SendSealedReply(RawPeer *peer, const fs::Key &key,
                     const google::protobuf::MessageLite &message) {
  fs::RpcHeader header;
  FillReplyHeader(peer->decoder().header(), 0, false, false, nullptr, &header);
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  frame.secure_call = true;
  frame.key = &key;
  std::string bytes;
  ASSERT_EQ(EncodeMessageFrame(frame, &header, message, &bytes), 0);
  ASSERT_TRUE(peer->Send(bytes));
}

void AnswerAuthentication(RawPeer *peer, const AnswerFn &answer_fn,
                          fs::AuthenticationResp *answer) {
  FrameKeyContext keys;
  SessionKeySlots none;
  keys.session_keys = &none;
  ASSERT_TRUE(peer->Read(keys));
  ASSERT_NE(peer->decoder().ticket(), nullptr);
  const fs::Key user_key = peer->decoder().ticket()->userkey();
  fs::AuthenticationReq asked;
  ASSERT_TRUE(asked.ParseFromString(std::string(peer->decoder().message())));
  answer_fn(asked, answer);
  SendSealedReply(peer, user_key, *answer);
}

// A server of our own that answers the client's authentication as told.
struct BadAnswer {
  const char *name;
  AnswerFn answer;
  int expected;
};

class SecureClientChecksTest : public SecureCallTest,
                               public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(SecureClientChecksTest, AWrongAnswerFailsTheCallAndClosesTheConnection) {
  testing::InstallServerKey();  // this thread opens the ticket
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance_, SecureRequest(port));
  Completion done;
  fs::RpcBindingRequest request;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, nullptr, {}, {}, Completion::Done,
                                 &done),
            0);
  RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kSecure);
  fs::AuthenticationResp answer;
  ASSERT_NO_FATAL_FAILURE(AnswerAuthentication(&peer, GetParam().answer, &answer));
  EXPECT_EQ(done.Wait(), GetParam().expected);
  EXPECT_TRUE(peer.Closed());
  EXPECT_FALSE(binding->HasSessionKey());
  close(listener);
}

void GoodAnswer(const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
  answer->set_status(0);
  answer->set_challengeresponse(asked.challenge() + 1);
  *answer->mutable_sessionkey() = testing::MakeKey(0x44, 32);
}

INSTANTIATE_TEST_SUITE_P(
    SecureClientChecks, SecureClientChecksTest,
    ::testing::Values(
        BadAnswer{"ChallengeNotAdvanced",
                  [](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
                    GoodAnswer(asked, answer);
                    answer->set_challengeresponse(asked.challenge());
                  },
                  EACCES},
        BadAnswer{"ShortSessionKey",
                  [](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
                    GoodAnswer(asked, answer);
                    *answer->mutable_sessionkey() = testing::MakeKey(0x44, 16);
                  },
                  EINVAL},
        BadAnswer{"NoSessionKey",
                  [](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
                    GoodAnswer(asked, answer);
                    answer->clear_sessionkey();
                  },
                  EINVAL},
        BadAnswer{"NoStatus",
                  [](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
                    GoodAnswer(asked, answer);
                    answer->clear_status();
                  },
                  EINVAL},
        BadAnswer{"StatusRefused",
                  [](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
                    GoodAnswer(asked, answer);
                    answer->set_status(EPERM);
                  },
                  EPERM}),
    [](const ::testing::TestParamInfo<BadAnswer> &info) { return info.param.name; });

// The server of the test answers the client's first frame, or its sealed
// echo after the authentication, with a frame whose secure-call bit is
// clear. Only a peer that has not yet sealed a frame to the client (one
// that could not open the client's ticket) may refuse in plain, and its
// refusal fails the binding; once the connection has taken a sealed frame
// a plain frame closes that connection.
struct PlainAnswer {
  const char *name;
  bool authenticated;  // the peer answered the authentication sealed first
  uint32_t control;    // 0: an echo reply saying "forged"; else a control reply
  int expected;
  const char *line;  // the client's refusal line, null for none
};

class SecurePlainAnswerTest : public SecureCallTest,
                              public ::testing::WithParamInterface<PlainAnswer> {};

TEST_P(SecurePlainAnswerTest, APlainAnswerOnASecureBindingNeverCompletesTheCall) {
  testing::InstallServerKey();  // this thread opens the ticket
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance_, SecureRequest(port));
  Completion done;
  fs::RpcBindingRequest request, reply;
  request.set_text13("sealed");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {}, Completion::Done,
                                 &done),
            0);
  RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kSecure);
  SessionKeySlots slots;
  FrameKeyContext keys;
  keys.session_keys = &slots;
  if (GetParam().authenticated) {
    fs::AuthenticationResp answer;
    ASSERT_NO_FATAL_FAILURE(AnswerAuthentication(&peer, GoodAnswer, &answer));
    ASSERT_TRUE(slots.SetCurrent(answer.sessionkey()));
  }
  ASSERT_TRUE(peer.Read(keys));
  ASSERT_TRUE(peer.decoder().secure_call());
  fs::RpcHeader header;
  FillReplyHeader(peer.decoder().header(), 0, false, false, nullptr, &header);
  fs::RpcBindingRequest forged;
  forged.set_text13("forged");
  std::string body = forged.SerializeAsString();
  if (GetParam().control) {
    header.set_progproc(1u << 16 | GetParam().control);
    body.clear();
  }
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  frame.message = body;
  std::string bytes;
  ASSERT_EQ(EncodeFrame(frame, &header, &bytes), 0);
  ASSERT_TRUE(peer.Send(bytes));
  EXPECT_EQ(done.Wait(), GetParam().expected);
  EXPECT_TRUE(peer.Closed());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reply.text13(), "forged");
  if (GetParam().line) {
    EXPECT_NE(log.find(GetParam().line), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("Received an unencrypted"), std::string::npos) << log;
  }
  close(listener);
}

INSTANTIATE_TEST_SUITE_P(
    SecurePlainAnswers, SecurePlainAnswerTest,
    ::testing::Values(
        PlainAnswer{"ForgedEchoReply", true, 0, kRpcFrameRefused,
                    "Received an unencrypted response for 5001.1 on secure binding from "
                    "[127.0.0.1]:"},
        PlainAnswer{"ControlReplyOfAnotherCode", true, 9, kRpcFrameRefused,
                    "Received an unencrypted response for 1.9 on secure binding from "
                    "[127.0.0.1]:"},
        // One unsealed frame of anyone on the path ends only its connection.
        PlainAnswer{"TicketRefusedAfterSealedFrames", true, 3, kRpcFrameRefused,
                    "Received an unencrypted response for 1.3 on secure binding from "
                    "[127.0.0.1]:"},
        PlainAnswer{"ServerKeyMissingAfterSealedFrames", true, 4, kRpcFrameRefused,
                    "Received an unencrypted response for 1.4 on secure binding from "
                    "[127.0.0.1]:"},
        // A server that could not open the ticket has no key to seal its
        // refusal with: it fails the whole binding.
        PlainAnswer{"TicketRefused", false, 3, kRpcTicketRefused, nullptr},
        PlainAnswer{"ServerKeyMissing", false, 4, kRpcServerKeyMissing, nullptr},
        PlainAnswer{"ControlReplyOfAnotherCodeFirst", false, 9, kRpcFrameRefused,
                    "Received an unencrypted response for 1.9 on secure binding from "
                    "[127.0.0.1]:"}),
    [](const ::testing::TestParamInfo<PlainAnswer> &info) { return info.param.name; });

// A request whose secure-call bit is clear reaches no program of a secure
// server, whatever the connection did before.
struct PlainRequest {
  const char *name;
  bool authenticate;
  bool served_sealed_first;  // the same request went sealed before
};

class SecurePlainRequestTest : public SecureCallTest,
                               public ::testing::WithParamInterface<PlainRequest> {};

TEST_P(SecurePlainRequestTest, APlainRequestIsNotServedAndClosesTheConnection) {
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
  fs::RpcBindingRequest request;
  request.set_text13("in plain");
  if (GetParam().authenticate) {
    fs::AuthenticationResp answer;
    const fs::Key session = Authenticate(&peer, tk, 5, 77, &answer);
    if (GetParam().served_sealed_first) {
      SessionKeySlots slots;
      ASSERT_TRUE(slots.SetCurrent(session));
      FrameKeyContext keys;
      keys.session_keys = &slots;
      ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, 2, 77, session, "", request)));
      ASSERT_TRUE(peer.Read(keys));
    }
  }
  std::string bytes;
  ASSERT_TRUE(PlainRequestFrame(kEchoProgram, request, &bytes));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(peer.Send(bytes));
  EXPECT_TRUE(peer.Closed());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Received an unencrypted request (5001.1) on secure binding from "
                     "[127.0.0.1]:"),
            std::string::npos)
      << log;
  EXPECT_EQ(echo_.calls.load(), GetParam().served_sealed_first ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    SecurePlainRequests, SecurePlainRequestTest,
    ::testing::Values(PlainRequest{"FreshConnectionWithoutTicket", false, false},
                      PlainRequest{"AuthenticatedConnection", true, false},
                      PlainRequest{"SealedRequestReplayedInPlain", true, true}),
    [](const ::testing::TestParamInfo<PlainRequest> &info) { return info.param.name; });

// The program of a request is looked up as soon as its header is read: one
// the server does not serve closes the connection with 40, before its
// frame is judged against the binding.
TEST_F(SecureCallTest, ARequestForAProgramNotServedIsRefusedBeforeItsSecureSetting) {
  RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
  std::string bytes;
  ASSERT_TRUE(PlainRequestFrame(kEchoProgram + 1, fs::RpcBindingRequest(), &bytes));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(peer.Send(bytes));
  EXPECT_TRUE(peer.Closed());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("prog: 5002, proc 1, RpcProgram not found\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("on secure binding"), std::string::npos) << log;
}

constexpr int64_t kRotationIntervalNanos =
    kSessionKeyRotationTicks * static_cast<int64_t>(kBindingScanPeriodMs) * 1'000'000;

// The binding scan of (instance, slot) runs `runs` times at once.
void ScanTimes(int instance, int slot, int64_t runs) {
  RunOnSlot(instance, RpcCpuOfThreadIndex(slot), [&] {
    BindingTable *table = BindingTableOf(instance, slot);
    for (int64_t i = 0; i < runs; ++i) table->Scan();
  });
}

TEST_F(SecureCallTest, SessionKeysRotateAfterTheIntervalAndCallsGoOn) {
  ManualClock clock(CurrentClock().RealtimeNanos());
  ScopedClockOverride use(clock);
  CapturedRpcLog server_log(RpcLogTarget{instance_, 0}, 3);
  CapturedRpcLog client_log(RpcLogTarget{instance_, 1}, 3);
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  const fs::Key first = *binding->CurrentSessionKey();
  // The interval counts the runs of the binding scan, not the clock: the
  // clock alone moving on renews nothing, nor do runs short of the
  // interval (the timer's own runs after the clock moved among them).
  clock.Advance(kRotationIntervalNanos);
  for (const int slot : {0, 1}) ScanTimes(instance_, slot, kSessionKeyRotationTicks - 10);
  ASSERT_EQ(Echo(binding), 0);
  ASSERT_EQ(Echo(binding), 0);
  EXPECT_TRUE(KeysEqual(*binding->CurrentSessionKey(), first));
  for (const int slot : {0, 1}) ScanTimes(instance_, slot, 10);
  // Whichever side rotates, both have switched after two calls.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Echo(binding), 0) << i;
  EXPECT_FALSE(KeysEqual(*binding->CurrentSessionKey(), first));
  EXPECT_EQ(binding->CurrentSessionKey()->key().size(), kSessionKeySize);
  // The side that took the offered key says so; every message reports the
  // handshake, with encrypted bodies here.
  const std::string lines = server_log.Text() + client_log.Text();
  EXPECT_NE(lines.find("Got new session key, changing session key for [127.0.0.1]:"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" disable encryption 0 sock "), std::string::npos) << lines;
  EXPECT_EQ(lines.find(" disable encryption 1 sock "), std::string::npos) << lines;
}

TEST_F(SecureCallTest, TheServerOffersAKeyWhenDueSwitchesOnItsFirstUseAndRetiresOldKeys) {
  ManualClock clock(CurrentClock().RealtimeNanos());
  ScopedClockOverride use(clock);
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice");
  RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
  fs::AuthenticationResp answer;
  const fs::Key original = Authenticate(&peer, tk, 9, 77, &answer);
  ASSERT_FALSE(answer.clientrotateskey());  // client id 1: the server rotates
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(original));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  fs::RpcBindingRequest request;
  request.set_text13("turn");
  uint64_t seq = 1;
  // An echo sealed with `key`; true when its reply (read with `slots`) came.
  auto echo = [&](const fs::Key &key) {
    return peer.Send(RequestFrame(kEchoProgram, kEcho, ++seq, 77, key, "", request)) &&
           peer.Read(keys);
  };
  fs::Key key = original;
  for (uint32_t rotation = 0; rotation < 2; ++rotation) {
    ASSERT_TRUE(echo(key));
    EXPECT_FALSE(peer.decoder().header().has_nextsessionkey()) << rotation;
    ScanTimes(instance_, 0, kSessionKeyRotationTicks);
    ASSERT_TRUE(echo(key));
    const fs::RpcHeader offer = peer.decoder().header();
    ASSERT_TRUE(offer.has_nextsessionkey()) << rotation;
    EXPECT_EQ(offer.nextsessionkeygen(), rotation);
    EXPECT_EQ(offer.nextsessionkey().key().size(), kSessionKeySize);
    EXPECT_FALSE(KeysEqual(offer.nextsessionkey(), key));
    // The first frame under the offered key switches the server: its reply
    // comes under the new key only.
    key = offer.nextsessionkey();
    slots = SessionKeySlots();
    ASSERT_TRUE(slots.SetCurrent(key));
    ASSERT_TRUE(echo(key)) << rotation;
    EXPECT_FALSE(peer.decoder().header().has_nextsessionkey()) << rotation;
  }
  // Two rotations on, the first key is retired: a frame under it closes the
  // connection.
  ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, ++seq, 77, original, "", request)));
  EXPECT_TRUE(peer.Closed());
}

TEST_F(SecureCallTest, APeerWhoseTicketExpiredGetsNoNewKeyAndItsConnectionCloses) {
  ManualClock clock(CurrentClock().RealtimeNanos());
  ScopedClockOverride use(clock);
  const uint64_t now_sec = static_cast<uint64_t>(clock.RealtimeNanos() / 1'000'000'000);
  // Valid for a minute: long enough to authenticate, gone when a key is due.
  const fs::TicketAndKey tk = MakeTicketAndKey(user_key_, kUid, "alice", 0, now_sec + 60);
  RawPeer peer(ConnectLoopback(server_->port()), FrameLayout::kSecure);
  fs::AuthenticationResp answer;
  const fs::Key key = Authenticate(&peer, tk, 5, 78, &answer);
  ASSERT_FALSE(answer.clientrotateskey());  // the server introduces the keys
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(key));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  fs::RpcBindingRequest request;
  request.set_text13("late");
  ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, 2, 78, key, "", request)));
  ASSERT_TRUE(peer.Read(keys));
  clock.Advance(kRotationIntervalNanos);
  ScanTimes(instance_, 0, kSessionKeyRotationTicks);
  ASSERT_TRUE(peer.Send(RequestFrame(kEchoProgram, kEcho, 3, 78, key, "", request)));
  EXPECT_TRUE(peer.Closed());
  EXPECT_EQ(echo_.calls.load(), 2);  // the second call ran; its answer was never sent
}

// Runs `fn` on the client's RPC thread of `instance`.
void OnClientSlot(int instance, const std::function<void()> &fn) {
  RunOnSlot(instance, RpcCpuOfThreadIndex(1), fn);
}

// Waits (real time, bounded) until `done` holds on the client's thread.
bool WaitOnClientSlot(int instance, const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool ok = false;
    OnClientSlot(instance, [&] { ok = done(); });
    if (ok) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
}

// A listener on every interface: 127.0.0.1 and 127.0.0.2 reach it.
int ListenEverywhere(uint16_t *port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
  listen(listener, 4);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  *port = ntohs(address.sin_port);
  return listener;
}

bool Readable(int socket, int ms) {
  pollfd p{socket, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST_F(SecureCallTest, TwoPeersOfASecureBindingShareOneAuthenticationExchange) {
  testing::InstallServerKey();  // this thread opens the ticket
  uint16_t port = 0;
  const int listener = ListenEverywhere(&port);
  fs::RpcBindingRequest target = SecureRequest(port);
  IpAddr(0x7f000002).ToIPAddress(target.add_ips());
  RpcBinding *binding = GetBindingToOn(instance_, target);
  Completion done;
  fs::RpcBindingRequest request;
  request.set_text13("both");
  fs::RpcBindingRequest reply;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {}, Completion::Done,
                                 &done),
            0);
  const int a = accept(listener, nullptr, nullptr);
  const int b = accept(listener, nullptr, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both connects complete; the second waits for the exchange of the first.
  using PeerState = RpcBinding::PeerState;
  ASSERT_TRUE(WaitOnClientSlot(instance_, [&] {
    return binding->peer_state(0) == PeerState::kAuthenticating &&
           binding->peer_state(1) == PeerState::kAuthenticating;
  }));
  EXPECT_EQ(binding->state(), RpcBinding::State::kAuthenticating);
  const bool on_a = Readable(a, 10000);
  ASSERT_TRUE(on_a || Readable(b, 0));
  EXPECT_FALSE(Readable(on_a ? b : a, 100));  // one exchange only
  RawPeer asked_peer(on_a ? a : b, FrameLayout::kSecure);
  RawPeer other_peer(on_a ? b : a, FrameLayout::kSecure);
  fs::AuthenticationResp answer;
  ASSERT_NO_FATAL_FAILURE(AnswerAuthentication(&asked_peer, GoodAnswer, &answer));
  // Both peers are established by the one exchange.
  ASSERT_TRUE(WaitOnClientSlot(instance_, [&] { return binding->ips_connected() == 2; }));
  EXPECT_EQ(binding->state(), RpcBinding::State::kConnected);
  // The waiting call goes out under the session key on one of them.
  SessionKeySlots session;
  ASSERT_TRUE(session.SetCurrent(answer.sessionkey()));
  FrameKeyContext keys;
  keys.session_keys = &session;
  RawPeer *carrier = Readable(a, 10000) ? (on_a ? &asked_peer : &other_peer)
                                        : (on_a ? &other_peer : &asked_peer);
  ASSERT_TRUE(carrier->Read(keys));
  fs::RpcBindingRequest echoed;
  echoed.set_text13("both!");
  ASSERT_NO_FATAL_FAILURE(SendSealedReply(carrier, answer.sessionkey(), echoed));
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply.text13(), "both!");
  close(listener);
}

// A call the peer sends before it answers the authentication reaches this
// side's program while the binding is still Authenticating: its waiting
// data is not read (116), and the connection drops it and goes on to the
// answer and the calls that waited for it.
TEST_F(SecureCallTest, DataOfACallTakenWhileAuthenticatingIsNotReadAndTheConnectionGoesOn) {
  testing::InstallServerKey();  // this thread opens the ticket
  client_->server().RegisterProgram(&echo_, RpcCpuOfThreadIndex(1));
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance_, SecureRequest(port));
  Completion done;
  fs::RpcBindingRequest request, reply;
  request.set_text13("waited");
  ASSERT_EQ(
      binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {}, Completion::Done, &done),
      0);
  RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kSecure);
  CapturedRpcLog log(RpcLogTarget{instance_, 1}, 2);
  RpcCallContext *context = nullptr;
  const auto call_first = [&](const fs::AuthenticationReq &asked, fs::AuthenticationResp *answer) {
    const fs::Key user_key = peer.decoder().ticket()->userkey();
    fs::RpcHeader header =
        RequestHeader(kEchoProgram, kHoldData, 1, peer.decoder().header().connid());
    const std::string data(70000, 'd');
    OutgoingFrame frame;
    frame.layout = FrameLayout::kSecure;
    frame.secure_call = true;
    frame.key = &user_key;
    frame.data_length = data.size();
    std::string bytes;
    ASSERT_EQ(EncodeMessageFrame(frame, &header, fs::RpcBindingRequest(), &bytes), 0);
    ASSERT_TRUE(peer.Send(bytes + data));
    auto held = echo_.WaitForHeld(1);
    ASSERT_EQ(held.size(), 1u);
    context = held[0];
    EXPECT_EQ(binding->state(), RpcBinding::State::kAuthenticating);
    std::string storage(data.size(), 'x');
    Completion read;
    RpcBinding::GetData(context, {{&storage[0], storage.size()}}, Completion::Done, &read);
    EXPECT_EQ(read.Wait(), kRpcStaleEpoch);
    EXPECT_TRUE(storage == std::string(data.size(), 'x'));  // nothing read
    char line[128];
    snprintf(
        line, sizeof line, "ctx %p, ctx epoch %d, conn epoch %d, connectState 6, failing ESTALE\n",
        static_cast<void *>(context), int(context->binding_epoch), int(context->binding_epoch));
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
    GoodAnswer(asked, answer);
  };
  fs::AuthenticationResp answer;
  ASSERT_NO_FATAL_FAILURE(AnswerAuthentication(&peer, call_first, &answer));
  ASSERT_NE(context, nullptr);
  // The waiting call goes out under the session key once the answer is read.
  SessionKeySlots session;
  ASSERT_TRUE(session.SetCurrent(answer.sessionkey()));
  FrameKeyContext keys;
  keys.session_keys = &session;
  ASSERT_TRUE(peer.Read(keys));
  EXPECT_EQ(peer.decoder().header().progproc(), (uint32_t{kEchoProgram} << 16) | kEcho);
  fs::RpcBindingRequest echoed;
  echoed.set_text13("waited!");
  ASSERT_NO_FATAL_FAILURE(SendSealedReply(&peer, answer.sessionkey(), echoed));
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply.text13(), "waited!");
  EXPECT_EQ(RpcBinding::ReplyWithMessage(context, fs::RpcBindingRequest()), 0);
  close(listener);
}

// An incoming connection that claims the addresses of a secure binding of
// ours stays out of its calls until it proves the binding's session key.
TEST_F(SecureCallTest, AnIncomingPeerOfASecureBindingGetsCallsOnlyOnceItProvedTheSessionKey) {
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo(binding), 0);
  fs::Key session_key;
  OnClientSlot(instance_, [&] { session_key = *binding->CurrentSessionKey(); });
  fs::RpcHeader claim;
  claim.add_ipaddr(0x7f000001);
  claim.set_listenport(server_->port());
  // Attaches the accepted end of a socket pair as a sender at 10.9.9.9.
  auto attach = [&](int *ours) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    *ours = pair[1];
    RpcPeer *peer = nullptr;
    OnClientSlot(instance_, [&] {
      EXPECT_EQ(client_->server().AddSocket(pair[0]), 0);
      peer = AttachIncomingConnectionFrom(claim, pair[0], client_->port(), fs::ServerKey, 1,
                                          IpAddr(0x0a090909));
    });
    return peer;
  };
  using PeerState = RpcBinding::PeerState;
  int forger = -1;
  ASSERT_NE(attach(&forger), nullptr);
  int waiting = 0;
  PeerState state = PeerState::kNotConnected;
  OnClientSlot(instance_, [&] {
    waiting = binding->ips_connected();
    state = binding->peer_state(binding->address_count() - 1);
  });
  EXPECT_EQ(waiting, 1);
  EXPECT_EQ(state, PeerState::kAuthenticating);
  // Calls keep to the proven connection.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Echo(binding), 0);
  EXPECT_FALSE(Readable(forger, 0));
  // A frame under another key closes the claimant.
  fs::RpcBindingRequest request;
  RawPeer forged(forger, FrameLayout::kSecure);
  ASSERT_TRUE(forged.Send(
      RequestFrame(kEchoProgram, kEcho, 1, 9, testing::MakeKey(0x66, 32), "", request)));
  EXPECT_TRUE(forged.Closed());
  EXPECT_EQ(Echo(binding), 0);

  // A peer that holds the session key proves it with its first frame (a
  // call of a program this side serves: administration).
  int prover = -1;
  ASSERT_NE(attach(&prover), nullptr);
  RawPeer proven(prover, FrameLayout::kSecure);
  fs::RpcTraceRequest trace;
  trace.set_level(-1);
  ASSERT_TRUE(proven.Send(RequestFrame(3001, 1, 1, 9, session_key, "", trace)));
  ASSERT_TRUE(WaitOnClientSlot(instance_, [&] { return binding->ips_connected() == 2; }));
}

// A sender that is not a binding of ours gets a binding of its own; its
// connections join it by authenticating, and another user's ticket does
// not open that session.
TEST_F(SecureCallTest, ASendersConnectionsAuthenticateIntoItsBindingOneUserPerSession) {
  // The sender has two addresses; a connection from each joins its binding.
  fs::RpcHeader claim;
  claim.add_ipaddr(0x0a050505);
  claim.add_ipaddr(0x0a050506);
  claim.set_listenport(7300);
  uint32_t from = 0x0a050505;
  auto attach = [&](RawPeer **raw) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    *raw = new RawPeer(pair[1], FrameLayout::kSecure);
    RpcBinding *binding = nullptr;
    OnClientSlot(instance_, [&] {
      EXPECT_EQ(client_->server().AddSocket(pair[0]), 0);
      RpcPeer *peer = AttachIncomingConnectionFrom(claim, pair[0], client_->port(), fs::ServerKey,
                                                   1, IpAddr(from++));
      if (peer) binding = peer->binding();
    });
    return binding;
  };
  RawPeer *first = nullptr;
  RpcBinding *binding = attach(&first);
  std::unique_ptr<RawPeer> first_owner(first);
  ASSERT_NE(binding, nullptr);
  EXPECT_TRUE(binding->anonymous());
  EXPECT_EQ(binding->state(), RpcBinding::State::kAuthenticating);
  fs::AuthenticationResp answer;
  Authenticate(first, MakeTicketAndKey(user_key_, kUid, "alice"), 41, 5, &answer);
  EXPECT_EQ(answer.status(), 0);
  ASSERT_TRUE(WaitOnClientSlot(instance_, [&] { return binding->ips_connected() == 1; }));
  EXPECT_EQ(binding->state(), RpcBinding::State::kConnected);

  RawPeer *second = nullptr;
  ASSERT_EQ(attach(&second), binding);
  std::unique_ptr<RawPeer> second_owner(second);
  fs::AuthenticationResp refused;
  Authenticate(second, MakeTicketAndKey(testing::MakeKey(0x31), kUid + 1, "bob"), 42, 6, &refused);
  EXPECT_EQ(second->decoder().header().progproc(),
            (uint32_t{kErrorReplyProgram} << 16) | kErrorReplyTicketRefused);
  EXPECT_FALSE(refused.has_sessionkey());
  int connected = 0;
  OnClientSlot(instance_, [&] { connected = binding->ips_connected(); });
  EXPECT_EQ(connected, 1);
}

// The first IPv4 address of an interface other than loopback (0: none).
uint32_t NonLoopbackIpv4() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs *a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
    if ((address >> 24) != 127) found = address;
  }
  freeifaddrs(list);
  return found;
}

// A relay on `address` to `address`:`port` that keeps what its client sent.
class RecordingRelay {
 public:
  RecordingRelay(uint32_t address, uint16_t port) : address_(address), target_port_(port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = At(address, 0);
    bind(listener_, reinterpret_cast<sockaddr *>(&where), sizeof where);
    listen(listener_, 1);
    socklen_t length = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&where), &length);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~RecordingRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  static sockaddr_in At(uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    where.sin_port = htons(port);
    return where;
  }

 private:
  void Run() {
    pollfd wait{listener_, POLLIN, 0};
    while (!stop_ && poll(&wait, 1, 50) == 0) {
    }
    if (stop_) return;
    const int client = accept(listener_, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = At(address_, target_port_);
    if (client < 0 || connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target)) {
      close(client);
      close(server);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (!stop_) {
      if (poll(ends, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!ends[i].revents) continue;
        const ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          stop_ = true;
          break;
        }
        if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          sent_.append(buffer, static_cast<size_t>(n));
        }
        send(ends[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
    close(client);
    close(server);
  }

  const uint32_t address_;
  const uint16_t target_port_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string sent_;
  std::thread thread_;
};

// Whether the other side closes `socket` within 10 s (what it sends
// before is read and dropped).
bool ClosesAfterReading(int socket) {
  char buffer[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

// A stream captured on the wire between a client and a server (the
// authentication and two calls, all sealed) and sent again on a new
// connection from the same host: the server ties that connection to the
// client's binding, where another connection recorded its connection id,
// and closes it without serving a call; the client's connection goes on.
TEST_F(SecureCallTest, ACapturedStreamReplayedOnANewConnectionOfTheBindingIsRefused) {
  const uint32_t local = NonLoopbackIpv4();
  if (local == 0) GTEST_SKIP() << "no interface address other than loopback";
  RecordingRelay relay(local, server_->port());
  fs::RpcBindingRequest target = SecureRequest(relay.port());
  target.clear_ips();
  IpAddr(local).ToIPAddress(target.add_ips());
  RpcBinding *binding = GetBindingToOn(instance_, target);
  ASSERT_EQ(Echo(binding), 0);
  ASSERT_EQ(Echo(binding), 0);
  ASSERT_EQ(echo_.calls.load(), 2);
  const std::string captured = relay.Sent();
  ASSERT_FALSE(captured.empty());

  const int replayer = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in server = RecordingRelay::At(local, server_->port());
  ASSERT_EQ(connect(replayer, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0);
  ASSERT_EQ(send(replayer, captured.data(), captured.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(captured.size()));
  EXPECT_TRUE(ClosesAfterReading(replayer));
  close(replayer);
  EXPECT_EQ(echo_.calls.load(), 2);
  EXPECT_EQ(Echo(binding), 0);
  EXPECT_EQ(echo_.calls.load(), 3);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
