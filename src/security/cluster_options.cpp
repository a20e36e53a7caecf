#include "security/cluster_options.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "security/security.h"
#include "security/security_log.h"
#include "security/security_mutex.h"

namespace tesk {
namespace fs {

namespace {

enum OptionType { kBool, kInt, kString };

struct OptionRow {
  const char *name;
  OptionType type;
  const char *default_value;
  bool changeable;
};

const OptionRow kOptions[TeskClusterOptions::OpMaxKeyType] = {
    {"secure", kBool, "true", false},
    {"grixHttpsPort", kInt, "7443", false},
    {"kerberosEnable", kBool, "false", false},
    {"disableReplayDetection", kBool, "false", false},
    {"grixPrincipal", kString, "", false},
    {"IPv6Support", kBool, "false", true},
};

enum Key { kSecure = 0, kHttpsPort = 1, kKerberos = 2, kReplay = 3, kPrincipal = 4 };

int FindKey(const char *name) {
  for (int i = 0; i < TeskClusterOptions::OpMaxKeyType; ++i) {
    if (strcasecmp(kOptions[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace

TeskClusterOptions::TeskClusterOptions() = default;
TeskClusterOptions::~TeskClusterOptions() = default;

int TeskClusterOptions::ConvertValueToInt(int key, const char *value) {
  switch (kOptions[key].type) {
    case kBool:
      if (strcasecmp(value, "true") == 0) return 1;
      if (strcasecmp(value, "false") == 0) return 0;
      return -1;
    case kInt: {
      // Read as atoi does, but without overflow: a value outside 0..65535
      // is refused, never wrapped.
      char *end = nullptr;
      errno = 0;
      long number = std::strtol(value, &end, 10);
      if (errno == ERANGE || number < 0 || number > MAX_PORT_NO) return -1;
      return int(number);
    }
    case kString:
      return -1;
  }
  return -1;
}

bool TeskClusterOptions::IsValidValue(int key, const char *value) {
  if (key < 0 || key >= OpMaxKeyType || value == nullptr) return false;
  if (kOptions[key].type == kString) return true;
  return ConvertValueToInt(key, value) >= 0;
}

TeskClusterOptions::Record *TeskClusterOptions::GetRecord(const char *cluster, int key) {
  SecDebug("Inside GetRecord, cluster:%s, key:%d\n", cluster, key);
  for (Record &record : records_[key]) {
    if (record.cluster == cluster) {
      SecDebug("Success: Found a record for cluster:%s, key:%d\n", cluster, key);
      return &record;
    }
  }
  SecDebug("Couldn't find a record for cluster:%s, key:%d\n", cluster, key);
  return nullptr;
}

int TeskClusterOptions::SetClusterOption(const char *cluster, const char *key,
                                         const char *value) {
  if (cluster == nullptr || key == nullptr || value == nullptr) {
    SecError("Invalid Option. Either clusterName or key or value is NULL\n");
    return EINVAL;
  }
  SetParsingDone();
  SecDebug("Inside SetClusterOption, key:%s value:%s cluster:%s\n", key, value, cluster);
  int index = FindKey(key);
  if (index < 0) {
    SecError("Invalid Option %s=%s for cluster: %s\n", key, value, cluster);
    return EINVAL;
  }
  std::lock_guard<std::mutex> lock(SecurityMutex());
  Record *record = GetRecord(cluster, index);
  if (record != nullptr) {
    if (kOptions[index].changeable) {
      if (!IsValidValue(index, value)) {
        SecError("Invalid Option %s=%s for cluster: %s\n", key, value, cluster);
        return EINVAL;
      }
      record->value = value;
      SecInfo("Success: overwritten %s=%s for cluster: %s\n", key, value, cluster);
      return 0;
    }
    if (strcasecmp(record->value.c_str(), value) == 0) {
      SecInfo("Success: record found, the value already set is the same\n");
      return 0;
    }
    SecError("Invalid Option, record already found, cannot override %s=%s for cluster: %s\n",
             key, value, cluster);
    return EINVAL;
  }
  if (!IsValidValue(index, value)) {
    SecError("Invalid Option %s=%s for cluster: %s\n", key, value, cluster);
    return EINVAL;
  }
  try {
    records_[index].push_back(Record{cluster, value});
  } catch (const std::bad_alloc &) {
    SecError("Not enough memory\n");
    return ENOMEM;
  }
  SecDebug("Success SetClusterOption, key:%s value:%s cluster:%s\n\n", key, value, cluster);
  return 0;
}

int TeskClusterOptions::GetClusterOption(const char *cluster, const char *key,
                                         char *buf, int buf_len) {
  if (cluster == nullptr || key == nullptr || buf == nullptr) {
    SecError("Invalid Option. Either clusterName or key or value is NULL\n");
    return EINVAL;
  }
  if (!IsParsingDone()) {
    SecError("Error: GetClusterOption called without parsing Conf file\n");
    return EINVAL;
  }
  int index = FindKey(key);
  if (index < 0) {
    SecError("Invalid Key, cluster:%s, key:%s\n", cluster, key);
    return EINVAL;
  }
  std::lock_guard<std::mutex> lock(SecurityMutex());
  Record *record = GetRecord(cluster, index);
  std::string value;
  if (record != nullptr) {
    value = record->value;
  } else {
    SecDebug("GetClusterOption: No value set, returning defaultValue\n\n");
    value = kOptions[index].default_value;
  }
  int needed = int(value.size()) + 1;
  if (buf_len < needed) {
    SecError("The size of buffer provided = %d is less than required = %d\n", buf_len,
             needed);
    return ENOMEM;
  }
  std::memcpy(buf, value.c_str(), size_t(needed));
  SecDebug("GetClusterOption: Success, value=%s\n\n", buf);
  return 0;
}

int TeskClusterOptions::GetIntValue(const char *cluster, int key) {
  if (cluster == nullptr) {
    SecError("GetIntValue Error: clusterName is NULL\n");
    return -1;
  }
  if (!IsParsingDone()) {
    SecError("Error: GetIntValue called without parsing Conf file\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(SecurityMutex());
  Record *record = GetRecord(cluster, key);
  return ConvertValueToInt(key, record ? record->value.c_str()
                                       : kOptions[key].default_value);
}

int TeskClusterOptions::GetGrixHttpsPort(const char *cluster) {
  if (cluster == nullptr) {
    SecError("GetGrixHttpsPort Error: clusterName is NULL\n");
    return -1;
  }
  int port = GetIntValue(cluster, kHttpsPort);
  return port < 0 ? ConvertValueToInt(kHttpsPort, kOptions[kHttpsPort].default_value)
                  : port;
}

int TeskClusterOptions::GetGrixPrincipal(const char *cluster, char *buf, int buf_len) {
  return GetClusterOption(cluster, "grixPrincipal", buf, buf_len);
}

bool TeskClusterOptions::IsSecurityEnabled(const char *cluster) {
  if (cluster == nullptr) {
    SecError("IsSecurityEnabled Error: clusterName is NULL\n");
    return false;
  }
  // Unknown (not parsed yet) reads as secure.
  return GetIntValue(cluster, kSecure) != 0;
}

bool TeskClusterOptions::IsUseKerberoseEnabled(const char *cluster) {
  if (cluster == nullptr) {
    SecError("IsUseKerberoseEnabled Error: clusterName is NULL\n");
    return false;
  }
  return GetIntValue(cluster, kKerberos) == 1;
}

bool TeskClusterOptions::IsReplayDetectionDisabled(const char *cluster) {
  if (cluster == nullptr) {
    SecError("IsReplayDetectionDisabled Error: clusterName is NULL\n");
    return false;
  }
  // Unknown reads as "detection on".
  return GetIntValue(cluster, kReplay) == 1;
}

bool TeskClusterOptions::IsParsingDone() const {
  return parsing_done_.load();
}

void TeskClusterOptions::SetParsingDone() { parsing_done_.store(true); }

}  // namespace fs

int SetClusterOptionEntry(const char *cluster, char *token) {
  if (cluster == nullptr || token == nullptr) {
    SecError("Invalid Option. Either clusterName or Option is NULL\n");
    return EINVAL;
  }
  char *equals = std::strchr(token, '=');
  if (equals == nullptr) {
    SecError("Invalid Option: %s for cluster: %s\n", token, cluster);
    return EINVAL;
  }
  *equals = '\0';
  return fs::Security::GetSecurityInstance()->SetClusterOption(cluster, token, equals + 1);
}

void NoteClusterOptionsParsed() { fs::Security::GetSecurityInstance()->SetParsingDone(); }

}  // namespace tesk
