// Tickets: generation with a server key, decryption and checks (expiry,
// blacklist, client address), renewal, cloning and impersonation messages.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/error_numbers.h"
#include "security/blacklist.h"
#include "security/rpc_context.h"
#include "security/sealed_ticket.h"
#include "security/security.h"
#include "security/security_log.h"

namespace tesk {
namespace fs {

namespace {

// The plain text of one encrypted block (32 bytes shorter), on the stack
// when it is small.
struct PlainText {
  unsigned char stack[Security::kStackBufferSize];
  std::vector<unsigned char> heap;
  unsigned char *data = stack;
  int length = 0;
};

int DecryptBlock(Security &security, const Key &key, std::string_view encrypted,
                 PlainText *plain) {
  const int m = int(encrypted.size());
  const int capacity = m > 32 ? m - 32 : 0;
  if (capacity > Security::kStackBufferSize) {
    plain->heap.resize(size_t(capacity));
    plain->data = plain->heap.data();
  }
  return security.Decrypt(&key, reinterpret_cast<const unsigned char *>(encrypted.data()), m,
                          plain->data, capacity, &plain->length);
}

uint64_t NowSeconds() { return SecurityNowSeconds(); }
uint64_t NowMillis() { return SecurityNowMillis(); }

// The last second of a ticket's life, creation plus renewal duration; a sum
// past the largest time stays at the largest time.
uint64_t RenewalLimit(uint64_t creation_time, uint64_t max_renewal_duration) {
  uint64_t limit = creation_time + max_renewal_duration;
  return limit < creation_time ? UINT64_MAX : limit;
}

// Rate limiter of one message: the first occurrence prints; later ones are
// counted and printed as "... hit N times" once a minute or past 100.
class MessageLimiter {
 public:
  explicit MessageLimiter(const char *text) : text_(text) {}
  void Hit(unsigned site, int key_type) {
    uint64_t now = NowMillis();
    uint64_t last = last_ms_.load(std::memory_order_relaxed);
    if (last == 0) {
      last_ms_.store(now == 0 ? 1 : now, std::memory_order_relaxed);
      PrintWithType(site, text_, key_type);
      return;
    }
    int counter = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (now - last > 60000 || counter > 100) {
      char format[256];
      std::snprintf(format, sizeof(format), "%s hit %d times\n", text_, counter);
      counter_.store(0, std::memory_order_relaxed);
      last_ms_.store(now, std::memory_order_relaxed);
      PrintWithType(site, format, key_type);
    }
  }

 private:
  static void PrintWithType(unsigned site, const char *format, int key_type) {
    // The format holds one %d (the key type) and nothing else to expand.
    char line[512];
    std::snprintf(line, sizeof(line), format, key_type);
    SecRpcLog(site, "%s", line);
  }
  const char *text_;
  std::atomic<uint64_t> last_ms_{0};
  std::atomic<uint16_t> counter_{0};
};

MessageLimiter g_key_unavailable("Unable to decrypt the ticket of type %d as key is unavailable\n");
MessageLimiter g_decrypt_failed("Unable to decrypt the ticket of type %d\n");

// The descriptor of a sealed ticket. A zero-length descriptor names GrixKey.
int ReadDescriptor(const unsigned char *blob, int len, ServerKeyType *type,
                   std::string_view *encrypted) {
  if (blob == nullptr || len <= 0) return EINVAL;
  int d = blob[0];
  if (1 + d > len) return EINVAL;
  std::string_view sealed(reinterpret_cast<const char *>(blob), size_t(len));
  if (d == 0) {
    *type = GrixKey;
    *encrypted = sealed.substr(1);
    return 0;
  }
  TicketDescriptor descriptor;
  int err = SplitSealedTicket(sealed, &descriptor, encrypted);
  if (err == 0) *type = descriptor.keytype();
  return err;
}

struct AwaitedDecryption {
  const unsigned char *blob;
  int len;
  Ticket *out;
  const IpAddr *client;  // checked on the RPC thread too
  int result = 0;
  bool done = false;
  std::mutex mutex;
  std::condition_variable cond;
};

}  // namespace

int Security::GenerateTicketAndKeyUsingServerKey(
    ServerKeyType type, const unsigned char *server_key, unsigned server_key_len,
    const char *user_name, unsigned user_name_len, unsigned uid, const unsigned *gids,
    unsigned gid_count, uint64_t max_expiry_time, uint64_t creation_time,
    uint64_t max_renewal_duration, uint64_t renewal_time,
    const TicketOptionalParams *params, TicketAndKey *out) {
  if (out == nullptr || server_key == nullptr || (gids == nullptr && gid_count > 0)) {
    return EINVAL;
  }
  static const TicketOptionalParams kNoParams;
  const TicketOptionalParams &p = params != nullptr ? *params : kNoParams;

  Ticket ticket;
  CredentialsMsg *creds = ticket.mutable_usercreds();
  if (user_name != nullptr) creds->set_username(user_name, user_name_len);
  creds->set_uid(uid);
  for (unsigned i = 0; i < gid_count; ++i) creds->add_gids(gids[i]);
  for (uint32_t i = 0; i < p.extraIdCount; ++i) creds->add_credidsb(p.extraIds[i]);
  creds->mutable_capabilities()->set_capabilitymask(p.capabilityBits);

  uint64_t expiry = max_expiry_time;
  if (max_renewal_duration != 0) {
    expiry = std::min(expiry, RenewalLimit(creation_time, max_renewal_duration));
  }
  // A ticket that expired at the epoch is no ticket.
  if (expiry == 0) return EINVAL;

  GenerateRandomKey(ticket.mutable_userkey());
  ticket.set_expirytime(expiry);
  ticket.set_creationtime(creation_time);
  ticket.set_maxrenewalduration(max_renewal_duration);
  ticket.set_lastrenewaltime(renewal_time);
  ticket.set_blacklistable(p.blacklistable);
  ticket.set_auxflagc(p.extraFlag);
  if (p.canImpersonate || uid == unsigned(euid_)) {
    ticket.set_canimpersonate(true);
    if (p.impersonationExtra) ticket.set_auxflagb(true);
  }
  if (p.bindingFlag) ticket.set_auxflaga(true);
  for (uint32_t i = 0; i < p.addressCount; ++i) {
    const IpAddr &addr = p.addresses[i];
    if (addr.IsIpv4()) {
      ticket.add_ipaddrs(static_cast<int32_t>(addr.Ipv4()));
    } else if (addr.IsIpv6()) {
      addr.ToIpAddrMsg(ticket.add_ipv6addrs());
    }
  }
  for (uint32_t i = 0; i < p.firstIdCount; ++i) ticket.add_auxidsa(int32_t(p.firstIds[i]));
  for (uint32_t i = 0; i < p.secondIdCount; ++i) ticket.add_auxidsb(int32_t(p.secondIds[i]));

  std::string sealed;
  int err = SealTicket(
      type, ticket,
      [&](ServerKeyType, std::string_view plain, std::string *cipher) {
        cipher->resize(plain.size() + 32);
        int cipher_len = 0;
        int rc = Encrypt(server_key, int(server_key_len),
                         reinterpret_cast<const unsigned char *>(plain.data()),
                         int(plain.size()), reinterpret_cast<unsigned char *>(&(*cipher)[0]),
                         int(cipher->size()), &cipher_len);
        cipher->resize(rc == 0 ? size_t(cipher_len) : 0);
        return rc;
      },
      &sealed);
  if (err != 0) return err;
  MakeTicketAndKey(ticket, sealed, out);
  if (!ticket.blacklistable()) out->clear_blacklistable();
  return 0;
}

int Security::GenerateTicketAndKeyUsingServerKey(
    ServerKeyType type, const unsigned char *server_key, unsigned server_key_len,
    const char *user_name, unsigned user_name_len, unsigned uid, const unsigned *gids,
    unsigned gid_count, uint64_t max_expiry_time, uint64_t max_renewal_duration,
    const TicketOptionalParams *params, TicketAndKey *out) {
  return GenerateTicketAndKeyUsingServerKey(type, server_key, server_key_len, user_name,
                                            user_name_len, uid, gids, gid_count,
                                            max_expiry_time, NowSeconds(),
                                            max_renewal_duration, 0, params, out);
}

int Security::GenerateTicketAndKeyUsingServerKey(
    ServerKeyType type, const Key *server_key, const char *user_name,
    unsigned user_name_len, unsigned uid, const unsigned *gids, unsigned gid_count,
    uint64_t max_expiry_time, uint64_t max_renewal_duration,
    const TicketOptionalParams *params, TicketAndKey *out) {
  if (server_key == nullptr) return EINVAL;
  return GenerateTicketAndKeyUsingServerKey(
      type, reinterpret_cast<const unsigned char *>(server_key->key().data()),
      unsigned(server_key->key().size()), user_name, user_name_len, uid, gids, gid_count,
      max_expiry_time, max_renewal_duration, params, out);
}

int Security::GenerateTicketAndKey(ServerKeyType type, const char *user_name,
                                   unsigned user_name_len, unsigned uid,
                                   const unsigned *gids, unsigned gid_count,
                                   uint64_t max_expiry_time,
                                   uint64_t max_renewal_duration,
                                   const TicketOptionalParams *params,
                                   TicketAndKey *out) {
  Key server_key;
  int err = CopyServerKey(type, &server_key);
  if (err != 0) return err;
  return GenerateTicketAndKeyUsingServerKey(type, &server_key, user_name, user_name_len,
                                            uid, gids, gid_count, max_expiry_time,
                                            max_renewal_duration, params, out);
}

int Security::GetTicketKeyType(const unsigned char *blob, int len, ServerKeyType *out) {
  std::string_view encrypted;
  ServerKeyType type = GrixKey;
  int err = ReadDescriptor(blob, len, &type, &encrypted);
  if (err == 0 && out != nullptr) *out = type;
  return err;
}

int Security::DecryptTicket(const unsigned char *blob, int len, Ticket *out,
                            const IpAddr *client) {
  if (out == nullptr) return EINVAL;
  ServerKeyType type = GrixKey;
  std::string_view encrypted;
  int err = ReadDescriptor(blob, len, &type, &encrypted);
  if (err != 0) return err;
  Key server_key;
  err = CopyServerKey(type, &server_key);
  if (err != 0) {
    g_key_unavailable.Hit(__LINE__, int(type));
    return err;
  }
  PlainText plain;
  err = DecryptBlock(*this, server_key, encrypted, &plain);
  if (err != 0) {
    g_decrypt_failed.Hit(__LINE__, int(type));
    return err;
  }
  if (!out->ParseFromArray(plain.data, plain.length)) return EINVAL;
  if (IsTicketExpired(out)) {
    if (out->has_usercreds() && out->usercreds().has_uid()) {
      SecDebug("Expired ticket from uid %u\n\n", out->usercreds().uid());
    }
    return kExpired;
  }
  if (IsTicketBlacklisted(out)) {
    SecRpcLog(__LINE__, "Blacklisted ticket from uid %u\n", out->usercreds().uid());
    return kKeyRevoked;
  }
  if (client != nullptr && out->ipaddrs_size() + out->ipv6addrs_size() > 0) {
    bool match = false;
    for (int32_t ip : out->ipaddrs()) {
      if (client->IsIpv4() && client->Ipv4() == uint32_t(ip)) match = true;
    }
    for (const IpAddrMsg &ip : out->ipv6addrs()) {
      if (client->EqualsIpAddrMsg(ip)) match = true;
    }
    if (!match) {
      char text[kIpTextSize];
      client->Format(text, sizeof(text));
      SecError("Client IP %s does not match with the IP's in submitted ticket\n", text);
      return EINVAL;
    }
  }
  return 0;
}

int Security::DecryptTicketAwait(const unsigned char *blob, int len, Ticket *out,
                                 const IpAddr *client) {
  int instance = 0;
  int cpu = CurrentDispatcherCpu(&instance);
  if (cpu == 1) return DecryptTicket(blob, len, out, client);
  AwaitedDecryption work;
  work.blob = blob;
  work.len = len;
  work.out = out;
  work.client = client;
  auto step = [](void *arg) {
    auto *w = static_cast<AwaitedDecryption *>(arg);
    int result = GetSecurityInstance()->DecryptTicket(w->blob, w->len, w->out, w->client);
    std::lock_guard<std::mutex> lock(w->mutex);
    w->result = result;
    w->done = true;
    w->cond.notify_one();
  };
  if (!RunOnRpcThread(instance, 0, step, &work)) {
    return DecryptTicket(blob, len, out, client);
  }
  std::unique_lock<std::mutex> lock(work.mutex);
  work.cond.wait(lock, [&] { return work.done; });
  return work.result;
}

bool Security::IsTicketExpired(const Ticket *ticket) {
  return ticket->expirytime() < NowSeconds();
}

bool Security::IsTicketAndKeyUsable(const TicketAndKey *tk) {
  return NowSeconds() < tk->expirytime();
}

bool Security::IsTicketBlacklisted(const Ticket *ticket) {
  if (!ticket->has_blacklistable() || !ticket->blacklistable()) return false;
  uint64_t time = GetBlacklistTime(ticket->usercreds().uid());
  return time != 0 && time >= ticket->creationtime() * 1000;
}

int Security::RegenerateFrom(ServerKeyType type, const Ticket &old, const unsigned *gids,
                             unsigned gid_count, uint64_t max_expiry_time,
                             uint64_t creation_time, uint64_t max_renewal_duration,
                             uint64_t renewal_time, bool blacklistable,
                             TicketAndKey *out) {
  Key server_key;
  int err = CopyServerKey(type, &server_key);
  if (err != 0) return err;
  std::vector<IpAddr> addresses;
  for (int32_t ip : old.ipaddrs()) {
    addresses.push_back(IpAddr(uint32_t(ip)));
  }
  for (const IpAddrMsg &ip : old.ipv6addrs()) {
    IpAddr addr;
    addr.FromIpAddrMsg(ip);
    if (addr.IsValid()) addresses.push_back(addr);
  }
  std::vector<uint32_t> first(old.auxidsa().begin(), old.auxidsa().end());
  std::vector<uint32_t> second(old.auxidsb().begin(), old.auxidsb().end());
  TicketOptionalParams params;
  params.addresses = addresses.data();
  params.addressCount = uint32_t(addresses.size());
  params.firstIds = first.data();
  params.firstIdCount = uint32_t(first.size());
  params.secondIds = second.data();
  params.secondIdCount = uint32_t(second.size());
  params.capabilityBits = old.usercreds().capabilities().capabilitymask();
  params.canImpersonate = old.canimpersonate();
  params.impersonationExtra = old.auxflagb();
  params.bindingFlag = old.auxflaga();
  params.extraFlag = old.auxflagc();
  std::vector<uint32_t> extra(old.usercreds().credidsb().begin(),
                              old.usercreds().credidsb().end());
  params.extraIds = extra.data();
  params.extraIdCount = uint32_t(extra.size());
  params.blacklistable = blacklistable;
  const std::string &name = old.usercreds().username();
  return GenerateTicketAndKeyUsingServerKey(
      type, reinterpret_cast<const unsigned char *>(server_key.key().data()),
      unsigned(server_key.key().size()), old.usercreds().has_username() ? name.c_str() : nullptr,
      unsigned(name.size()), old.usercreds().uid(), gids, gid_count, max_expiry_time,
      creation_time, max_renewal_duration, renewal_time, &params, out);
}

int Security::RenewTicketAndKey(ServerKeyType type, const TicketAndKey *old,
                                const unsigned *gids, unsigned gid_count,
                                uint64_t max_expiry_time, TicketAndKey *out) {
  if (old == nullptr || out == nullptr) return EINVAL;
  Key server_key;
  int err = CopyServerKey(type, &server_key);
  if (err != 0) return err;
  Ticket ticket;
  const std::string &blob = old->encryptedticket();
  err = DecryptTicketAwait(reinterpret_cast<const unsigned char *>(blob.data()),
                           int(blob.size()), &ticket, nullptr);
  if (err != 0) {
    SecError("RenewTicketAndKey failed to decrypt incoming ticket err %u\n", unsigned(err));
    return err;
  }
  // A ticket issued without a renewal duration is never renewed.
  uint64_t now = NowSeconds();
  if (ticket.maxrenewalduration() == 0 ||
      now > RenewalLimit(ticket.creationtime(), ticket.maxrenewalduration())) {
    SecInfo("Can not renew the ticket as the ticket has already crossed the max renewal time\n");
    return kStale;
  }
  return RegenerateFrom(type, ticket, gids, gid_count, max_expiry_time,
                        ticket.creationtime(), ticket.maxrenewalduration(), now,
                        ticket.blacklistable(), out);
}

int Security::CloneTicketAndKey(ServerKeyType type, const TicketAndKey *old,
                                uint64_t max_expiry_time, uint64_t max_renewal_duration,
                                bool blacklistable, TicketAndKey *out) {
  if (old == nullptr || out == nullptr) return EINVAL;
  Key server_key;
  int err = CopyServerKey(type, &server_key);
  if (err != 0) return err;
  Ticket ticket;
  const std::string &blob = old->encryptedticket();
  err = DecryptTicketAwait(reinterpret_cast<const unsigned char *>(blob.data()),
                           int(blob.size()), &ticket, nullptr);
  if (err != 0) {
    SecError("RenewTicketAndKey failed to decrypt incoming ticket with err %u\n",
             unsigned(err));
    return err;
  }
  std::vector<unsigned> gids(ticket.usercreds().gids().begin(),
                             ticket.usercreds().gids().end());
  return RegenerateFrom(type, ticket, gids.data(), unsigned(gids.size()), max_expiry_time,
                        NowSeconds(), max_renewal_duration, 0, blacklistable, out);
}

int Security::DecryptImpersonationMsg(const std::string &blob, ImpersonationMsg *out) {
  if (out == nullptr) return EINVAL;
  Key server_key;
  int err = CopyServerKey(ServerKey, &server_key);
  if (err != 0) {
    SecRpcLog(__LINE__,
              "Unable to decrypt impersonation message as server key  is unavailable\n");
    return err;
  }
  PlainText plain;
  err = DecryptBlock(*this, server_key, blob, &plain);
  if (err != 0) return err;
  // A message that names no user would read as uid 0: refused.
  if (!out->ParseFromArray(plain.data, plain.length) || !out->has_uid()) return EINVAL;
  if (out->expirytime() >= NowSeconds()) return 0;
  SecRpcLog(__LINE__, "Expired impersonation message from uid %u\n", out->uid());
  return kExpired;
}

}  // namespace fs
}  // namespace tesk
