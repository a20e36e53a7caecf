#include "security/security.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix.h"
#include "security/blacklist.h"
#include "security/rpc_context.h"
#include "security/security_log.h"
#include "security/security_mutex.h"

namespace tesk {

std::mutex &SecurityMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace fs {

namespace {

constexpr int kMaxInstances = 32;
std::atomic<Security *> g_instances[kMaxInstances];

void ReadLoginName(char *buffer, size_t size) {
  if (getlogin_r(buffer, size) == 0 && buffer[0] != '\0') return;
  struct passwd entry;
  struct passwd *result = nullptr;
  char scratch[1024];
  if (getpwuid_r(geteuid(), &entry, scratch, sizeof(scratch), &result) == 0 &&
      result != nullptr && result->pw_name != nullptr) {
    std::snprintf(buffer, size, "%s", result->pw_name);
  } else {
    std::snprintf(buffer, size, "uid_%u", unsigned(geteuid()));
  }
}

}  // namespace

Security *Security::GetSecurityInstance() {
  int instance = 0;
  CurrentDispatcherCpu(&instance);
  if (instance < 0 || instance >= kMaxInstances) instance = 0;
  Security *security = g_instances[instance].load(std::memory_order_acquire);
  if (security != nullptr) return security;
  std::lock_guard<std::mutex> lock(SecurityMutex());
  security = g_instances[instance].load(std::memory_order_acquire);
  if (security == nullptr) {
    security = new Security();
    g_instances[instance].store(security, std::memory_order_release);
  }
  return security;
}

Security::Security()
    : key_store_(new KeyStore(ServerKeyTypeMax)),
      ticket_store_(new TicketAndKeyStore(ServerKeyTypeMax)) {
  const char *level = std::getenv("TESK_SECURITY_LOGLEVEL");
  if (level != nullptr && std::strcmp(level, "2") == 0) SetSecurityLogLevel(2);
  if (level != nullptr && std::strcmp(level, "1") == 0) SetSecurityLogLevel(1);
  if (SecurityLogLevel() > 0) {
    std::fprintf(stderr, "Security log level configured at level %d PROD_BUILD %d\n",
                 SecurityLogLevel(), 1);
  }
  for (auto &table : blacklist_) table.reset(new BlacklistTable());
  euid_ = int(geteuid());
  uid_ = int(getuid());
  egid_ = int(getegid());
  gid_ = int(getgid());
  struct passwd *entry = getpwuid(uid_t(euid_));
  if (entry != nullptr && entry->pw_name != nullptr) {
    user_name_ = entry->pw_name;
    has_user_name_ = true;
  }
  temp_folder_ = std::getenv("TEMP");
  ReadLoginName(login_name_, sizeof(login_name_));
  group_count_ = getgroups(0, nullptr);
  if (group_count_ != -1) {
    std::vector<gid_t> list(size_t(group_count_) + 1);
    group_count_ = getgroups(group_count_ + 1, list.data());
    for (int i = 0; i < group_count_; ++i) groups_.push_back(int(list[size_t(i)]));
  }
  BuildProcessCredentials();
}

Security::~Security() = default;

void Security::BuildProcessCredentials() {
  process_credentials_.Clear();
  process_credentials_.set_uid(uint32_t(euid_));
  process_credentials_.add_gids(uint32_t(admin_gid_));
  process_credentials_.add_gids(uint32_t(gid_));
  for (int group : groups_) {
    if (group != admin_gid_ && group != gid_) process_credentials_.add_gids(uint32_t(group));
  }
  if (has_user_name_) process_credentials_.set_username(user_name_);
}

void Security::AddCredentials(CredentialsMsg *out) const {
  out->CopyFrom(process_credentials_);
}

void Security::AddRootCredentials(CredentialsMsg *out) const {
  out->set_uid(0);
  out->add_gids(uint32_t(admin_gid_));
}

void Security::AddUserCredentials(CredentialsMsg *out) const {
  out->set_uid(uint32_t(euid_));
  out->add_gids(uint32_t(gid_));
  for (int group : groups_) {
    if (group != gid_) out->add_gids(uint32_t(group));
  }
}

void Security::CopyCredentials(CredentialsMsg *dst, const CredentialsMsg *src) {
  dst->set_uid(src->uid());
  for (uint32_t gid : src->gids()) dst->add_gids(gid);
}

void Security::SetAdminGid(int gid) {
  if (gid == admin_gid_) return;
  admin_gid_ = gid;
  BuildProcessCredentials();
}

int Security::GetKey(ServerKeyType type, Key *out) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return key_store_->GetKey(type, out);
}

int Security::SetKey(ServerKeyType type, const Key *key) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return key_store_->SetKey(type, key);
}

int Security::SetTicketAndKey(ServerKeyType type, const char *cluster,
                              const TicketAndKey *tk) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return ticket_store_->SetTicketAndKey(type, cluster, tk);
}

void Security::UseClusterTicketAsServerTicket() {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  ticket_store_->UseClusterTicketAsServerTicket();
}

int Security::CopyServerKey(ServerKeyType type, Key *out) {
  std::lock_guard<std::mutex> lock(SecurityMutex());
  return key_store_->GetKey(type, out);
}

// Per-cluster options.
int Security::SetClusterOption(const char *cluster, const char *key, const char *value) {
  return options_.SetClusterOption(cluster, key, value);
}
int Security::GetClusterOption(const char *cluster, const char *key, char *buf,
                               int buf_len) {
  return options_.GetClusterOption(cluster, key, buf, buf_len);
}
int Security::GetGrixHttpsPort(const char *cluster) {
  return options_.GetGrixHttpsPort(cluster);
}
int Security::GetGrixPrincipal(const char *cluster, char *buf, int buf_len) {
  return options_.GetGrixPrincipal(cluster, buf, buf_len);
}
bool Security::IsReplayDetectionDisabled(const char *cluster) {
  return options_.IsReplayDetectionDisabled(cluster);
}
bool Security::IsKerberosEnabled(const char *cluster) {
  return options_.IsUseKerberoseEnabled(cluster);
}
bool Security::DataSecurityOn(const char *cluster) {
  return options_.IsSecurityEnabled(cluster);
}
bool Security::IsParsingDone() { return options_.IsParsingDone(); }
void Security::SetParsingDone() { options_.SetParsingDone(); }
bool Security::IsSecurityEnabled(const char *cluster) {
  return GetSecurityInstance()->DataSecurityOn(cluster);
}

// Blacklist.
void BlacklistTable::Update(uint32_t uid, uint64_t time_ms) {
  auto inserted = times_.emplace(uid, time_ms);
  if (!inserted.second && inserted.first->second < time_ms) {
    inserted.first->second = time_ms;
  }
}

uint64_t BlacklistTable::Time(uint32_t uid) const {
  auto it = times_.find(uid);
  return it == times_.end() ? 0 : it->second;
}

BlacklistTable *Security::CallingThreadBlacklist() {
  int instance = 0;
  int table = BlacklistTableOfCpu(CurrentDispatcherCpu(&instance));
  return table < 0 ? nullptr : blacklist_[table].get();
}

void Security::UpdateBlacklistedAe(const unsigned *uids, const uint64_t *times,
                                   int count, bool reset) {
  BlacklistTable *table = CallingThreadBlacklist();
  if (table == nullptr) return;
  if (reset) table->Reset();
  for (int i = 0; i < count; ++i) table->Update(uids[i], times[i]);
}

void Security::RemoveBlacklistedAe(const unsigned *uids, int count) {
  BlacklistTable *table = CallingThreadBlacklist();
  if (table == nullptr) return;
  for (int i = 0; i < count; ++i) table->Remove(uids[i]);
}

uint64_t Security::GetBlacklistTime(unsigned uid) {
  BlacklistTable *table = CallingThreadBlacklist();
  return table == nullptr ? 0 : table->Time(uid);
}

}  // namespace fs
}  // namespace tesk
