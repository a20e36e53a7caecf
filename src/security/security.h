// The security state of the library: the process identity and credentials,
// the server keys, the tickets held for clusters, the per-cluster options,
// the blacklist tables of the RPC threads and the per-thread IV state. One
// object per RPC instance, created on first use and never destroyed.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/address/ip_addr.h"
#include "security.pb.h"
#include "security/cluster_options.h"
#include "security/key_store.h"
#include "tesk/export.h"

namespace tesk {
namespace fs {

// Per-thread IV state: 16 bytes, random at creation.
class TESK_EXPORT ThreadSpecificSecurityInfo {
 public:
  ThreadSpecificSecurityInfo();
  ThreadSpecificSecurityInfo(const ThreadSpecificSecurityInfo &) = default;
  ThreadSpecificSecurityInfo &operator=(const ThreadSpecificSecurityInfo &) = default;
  unsigned char iv[16];
};

// Caller-filled options of a new ticket; all zero by default.
struct TESK_EXPORT TicketOptionalParams {
  bool canImpersonate = false;
  bool impersonationExtra = false;
  bool blacklistable = false;
  bool bindingFlag = false;
  const IpAddr *addresses = nullptr;
  uint32_t addressCount = 0;
  const uint32_t *firstIds = nullptr;
  uint32_t firstIdCount = 0;
  const uint32_t *secondIds = nullptr;
  uint32_t secondIdCount = 0;
  const uint32_t *extraIds = nullptr;
  uint32_t extraIdCount = 0;
  bool extraFlag = false;
  uint64_t capabilityBits = 0;
};

// A capability word handed over as a signed 32-bit value (a Java int)
// keeps its 32 bits: zero-extended, never sign-extended.
inline uint64_t CapabilityWordFromInt32(int32_t word) {
  return uint64_t(uint32_t(word));
}

class BlacklistTable;

class TESK_EXPORT Security {
 public:
  static constexpr uint64_t MAX_EXPIRY_TIME = 922337203685477ULL;
  static constexpr int kStackBufferSize = 8192;
  static constexpr int KeySizeInBytes = 32;

  static Security *GetSecurityInstance();
  Security(const Security &) = delete;
  Security &operator=(const Security &) = delete;

  // Identity and credentials.
  void AddCredentials(CredentialsMsg *out) const;
  void AddRootCredentials(CredentialsMsg *out) const;
  void AddUserCredentials(CredentialsMsg *out) const;
  static void CopyCredentials(CredentialsMsg *dst, const CredentialsMsg *src);
  void SetAdminGid(int gid);
  int GetEffectiveUid() const { return euid_; }

  // Stores, each under the security mutex.
  int GetKey(ServerKeyType type, Key *out);
  int SetKey(ServerKeyType type, const Key *key);
  int SetTicketAndKey(ServerKeyType type, const char *cluster, const TicketAndKey *tk);
  void UseClusterTicketAsServerTicket();

  // Encryption: IV16 | AES-256-GCM cipher text | tag16, no additional data.
  int Encrypt(const unsigned char *key, int key_len, const unsigned char *in, int n,
              unsigned char *out, int capacity, int *out_len);
  int Encrypt(const unsigned char *key, int key_len, const unsigned char *in, int n,
              unsigned char *out, int capacity, int *out_len, int allow_large);
  int Encrypt(const Key *key, const unsigned char *in, int n, unsigned char *out,
              int capacity, int *out_len);
  int Encrypt(const unsigned char *key, int key_len, iovec *in, int in_count,
              iovec *out, int out_count, int *out_len);
  int Encrypt(const Key *key, iovec *in, int in_count, iovec *out, int out_count,
              int *out_len);
  int Decrypt(const unsigned char *key, int key_len, const unsigned char *in, int m,
              unsigned char *out, int capacity, int *out_len);
  int Decrypt(const Key *key, const unsigned char *in, int m, unsigned char *out,
              int capacity, int *out_len);
  int Decrypt(const Key *key, iovec *in, int in_count, iovec *out, int out_count,
              int *out_len);
  int Decrypt(const unsigned char *key, int key_len, iovec *in, int in_count,
              iovec *out, int out_count, int *out_len);
  // Counter-mode variant: exactly n bytes, no IV or tag in the output, no
  // authentication.
  int LPEncrypt(const unsigned char *key, int key_len, const unsigned char *in, int n,
                const unsigned char *iv, unsigned char *out, int capacity);
  int LPEncrypt(const Key *key, const unsigned char *in, int n,
                const unsigned char *iv, unsigned char *out, int capacity);
  int LPDecrypt(const unsigned char *key, int key_len, const unsigned char *in, int n,
                const unsigned char *iv, unsigned char *out, int capacity);
  int LPDecrypt(const Key *key, const unsigned char *in, int n,
                const unsigned char *iv, unsigned char *out, int capacity);
  static int GetEncryptedSize(int n) { return n == 0 ? 0 : n + 32; }
  static int GetDecryptedSize(int m) { return m == 0 ? 0 : m - 32; }
  int GetHash(int hash_type, const unsigned char *in, int n, unsigned char *out,
              int out_len);
  int GetHashLen(int hash_type) const;
  int GetTierTokenKey(const Key *key, uint64_t v, Key *out);
  void GenerateRandomKey(Key *key);
  uint64_t GenerateRandomNumber();
  void GenerateRandomBlock(unsigned char *buf, int n);

  // Tickets.
  int GenerateTicketAndKeyUsingServerKey(
      ServerKeyType type, const unsigned char *server_key, unsigned server_key_len,
      const char *user_name, unsigned user_name_len, unsigned uid,
      const unsigned *gids, unsigned gid_count, uint64_t max_expiry_time,
      uint64_t creation_time, uint64_t max_renewal_duration, uint64_t renewal_time,
      const TicketOptionalParams *params, TicketAndKey *out);
  int GenerateTicketAndKeyUsingServerKey(
      ServerKeyType type, const unsigned char *server_key, unsigned server_key_len,
      const char *user_name, unsigned user_name_len, unsigned uid,
      const unsigned *gids, unsigned gid_count, uint64_t max_expiry_time,
      uint64_t max_renewal_duration, const TicketOptionalParams *params,
      TicketAndKey *out);
  int GenerateTicketAndKeyUsingServerKey(
      ServerKeyType type, const Key *server_key, const char *user_name,
      unsigned user_name_len, unsigned uid, const unsigned *gids, unsigned gid_count,
      uint64_t max_expiry_time, uint64_t max_renewal_duration,
      const TicketOptionalParams *params, TicketAndKey *out);
  int GenerateTicketAndKey(ServerKeyType type, const char *user_name,
                           unsigned user_name_len, unsigned uid, const unsigned *gids,
                           unsigned gid_count, uint64_t max_expiry_time,
                           uint64_t max_renewal_duration,
                           const TicketOptionalParams *params, TicketAndKey *out);
  int GetTicketKeyType(const unsigned char *blob, int len, ServerKeyType *out);
  int DecryptTicket(const unsigned char *blob, int len, Ticket *out,
                    const IpAddr *client);
  int DecryptTicketAwait(const unsigned char *blob, int len, Ticket *out,
                         const IpAddr *client);
  bool IsTicketExpired(const Ticket *ticket);
  bool IsTicketAndKeyUsable(const TicketAndKey *tk);
  bool IsTicketBlacklisted(const Ticket *ticket);
  int RenewTicketAndKey(ServerKeyType type, const TicketAndKey *old,
                        const unsigned *gids, unsigned gid_count,
                        uint64_t max_expiry_time, TicketAndKey *out);
  int CloneTicketAndKey(ServerKeyType type, const TicketAndKey *old,
                        uint64_t max_expiry_time, uint64_t max_renewal_duration,
                        bool blacklistable, TicketAndKey *out);
  int DecryptImpersonationMsg(const std::string &blob, ImpersonationMsg *out);

  // Blacklist tables, one per RPC thread; these act on the calling thread's.
  void UpdateBlacklistedAe(const unsigned *uids, const uint64_t *times, int count,
                           bool reset);
  void RemoveBlacklistedAe(const unsigned *uids, int count);
  uint64_t GetBlacklistTime(unsigned uid);

  // Ticket and key files.
  int GetUserTicketAndKeyFileLocation(unsigned char *buf, int len);
  int SetTicketAndKeyFile(const char *path);
  int AddNewTeskServerTicketEntries(const char *path);
  int SetTicketAndKeyWithEncodedString(const char *cluster, const char *base64);
  int GetTicketAndKeyForCluster(ServerKeyType type, const char *cluster,
                                TicketAndKey *out);
  int GetTicketAndKeyEntry(ServerKeyType type, int index, char *name_buf,
                           int name_buf_len, TicketAndKey *out);
  int64_t GetTicketUpdatedTime();
  int64_t GetTicketUpdatedTimeLocked();
  bool IsTicketFileUpdated();
  bool IsTicketFileUpdatedLocked();
  int SetKeyFile(ServerKeyType type, const char *path);
  int SetKeyFileInternal(ServerKeyType type, const char *path);
  int EncodeDataForWritingToKeyFile(const unsigned char *in, int n, unsigned char *out,
                                    int capacity, int *out_len);
  int DecodeDataFromKeyFile(const unsigned char *text, int len, unsigned char *out,
                            int capacity, int *out_len);
  static int GetEncodedLengthForKeyFileData(int n);
  static int GetDecodedLengthForKeyFileData(const unsigned char *text, int len);

  // Per-cluster options.
  int SetClusterOption(const char *cluster, const char *key, const char *value);
  int GetClusterOption(const char *cluster, const char *key, char *buf, int buf_len);
  int GetGrixHttpsPort(const char *cluster);
  int GetGrixPrincipal(const char *cluster, char *buf, int buf_len);
  bool IsReplayDetectionDisabled(const char *cluster);
  bool IsKerberosEnabled(const char *cluster);
  bool DataSecurityOn(const char *cluster);
  bool IsParsingDone();
  void SetParsingDone();
  static bool IsSecurityEnabled(const char *cluster);

 private:
  friend class TicketAndKeyStore;
  friend class KeyStore;
  Security();
  ~Security();

  void BuildProcessCredentials();
  int DoEncrypt(const unsigned char *key, int key_len, const unsigned char *in, int n,
                unsigned char *out, int *out_len, int allow_large);
  void GetAndUpdateIV(unsigned char *iv, int n);
  static unsigned char *GetThreadSpecificIV();
  BlacklistTable *CallingThreadBlacklist();
  int CopyServerKey(ServerKeyType type, Key *out);
  int RegenerateFrom(ServerKeyType type, const Ticket &old, const unsigned *gids,
                     unsigned gid_count, uint64_t max_expiry_time,
                     uint64_t creation_time, uint64_t max_renewal_duration,
                     uint64_t renewal_time, bool blacklistable, TicketAndKey *out);
  int SetTicketAndKeyFileLockTaken(const char *path);
  int GetAndSetTicketAndKeyFile();
  void GetKeyForKeyFile(Key *key);

  int euid_ = 0;
  int uid_ = 0;
  int egid_ = 0;
  int gid_ = 0;
  std::vector<int> groups_;
  int group_count_ = -1;
  std::string user_name_;
  bool has_user_name_ = false;
  const char *temp_folder_ = nullptr;
  char login_name_[256] = {};
  std::string ticket_file_path_;
  bool has_ticket_file_path_ = false;
  int64_t ticketFileLastModifiedTime_ = 0;
  int admin_gid_ = 0;
  CredentialsMsg process_credentials_;
  std::unique_ptr<KeyStore> key_store_;
  std::unique_ptr<TicketAndKeyStore> ticket_store_;
  std::unique_ptr<BlacklistTable> blacklist_[4];
  TeskClusterOptions options_;
};

}  // namespace fs
}  // namespace tesk
