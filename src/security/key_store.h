// The server keys (one slot per key type) and the tickets held for clusters
// (one list per key type). Neither takes a lock: callers hold the security
// mutex (Security's wrappers do so themselves). Copies are forbidden: a
// store owns its keys and entries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security.pb.h"
#include "tesk/export.h"

namespace tesk {
namespace fs {

class Security;

class TESK_EXPORT KeyStore {
 public:
  explicit KeyStore(ServerKeyType count);
  ~KeyStore();
  KeyStore(const KeyStore &) = delete;
  KeyStore &operator=(const KeyStore &) = delete;

  bool IsValidType(int type) const { return type >= 0 && type < count_; }
  // 22 for a type outside the store, 2 for an empty slot, else 0.
  int GetKey(ServerKeyType type, Key *out) const;
  int SetKey(ServerKeyType type, const Key *key);
  // Fills the slot from a key file (see ticket_files.cpp).
  int SetKeyFile(Security *security, ServerKeyType type, const char *path);
  int SetKeyFileInternal(Security *security, ServerKeyType type, const char *path);

 private:
  int count_;
  std::vector<std::unique_ptr<Key>> slots_;
};

class TESK_EXPORT TicketAndKeyStore {
 public:
  explicit TicketAndKeyStore(ServerKeyType count);
  ~TicketAndKeyStore();
  TicketAndKeyStore(const TicketAndKeyStore &) = delete;
  TicketAndKeyStore &operator=(const TicketAndKeyStore &) = delete;

  bool IsValidType(int type) const { return type >= 0 && type < count_; }
  int SetTicketAndKey(ServerKeyType type, const char *cluster, const TicketAndKey *tk);
  int GetTicketAndKeyForCluster(ServerKeyType type, const char *cluster,
                                TicketAndKey *out) const;
  // index 0 is the entry created last. An entry stored without a cluster
  // name gives the empty name. 7 when the name buffer is too small.
  int GetTicketAndKeyEntry(ServerKeyType type, int index, char *name_buf,
                           int name_buf_len, TicketAndKey *out) const;
  void UseClusterTicketAsServerTicket();

  // The ticket-file loader and one line's content (ticket_files.cpp).
  int SetTicketAndKeyFile(Security *security, const char *path, bool unused = false);
  int SetTicketAndKeyWithEncodedString(Security *security, const char *cluster,
                                       const char *base64);

 private:
  struct Entry {
    std::optional<std::string> cluster;
    TicketAndKey value;
  };
  Entry *Find(int type, const char *cluster);
  const Entry *Find(int type, const char *cluster) const;

  int count_;
  // Oldest first; the head of a list is its last element.
  std::vector<std::vector<Entry>> lists_;
};

}  // namespace fs
}  // namespace tesk
