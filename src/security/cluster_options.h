// Per-cluster options from the clusters file: a fixed table of keys with
// types and defaults; values are checked when set and most cannot change
// once set. Queries made before any option was parsed fail closed: the
// cluster reads as secure with replay detection on.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "tesk/export.h"

namespace tesk {
namespace fs {

class TESK_EXPORT TeskClusterOptions {
 public:
  static constexpr int MAX_PORT_NO = 65535;
  static constexpr int OpMaxKeyType = 6;

  TeskClusterOptions();
  ~TeskClusterOptions();
  TeskClusterOptions(const TeskClusterOptions &) = delete;
  TeskClusterOptions &operator=(const TeskClusterOptions &) = delete;

  int SetClusterOption(const char *cluster, const char *key, const char *value);
  int GetClusterOption(const char *cluster, const char *key, char *buf, int buf_len);
  int GetGrixHttpsPort(const char *cluster);
  int GetGrixPrincipal(const char *cluster, char *buf, int buf_len);
  bool IsSecurityEnabled(const char *cluster);
  bool IsUseKerberoseEnabled(const char *cluster);
  bool IsReplayDetectionDisabled(const char *cluster);
  bool IsParsingDone() const;
  void SetParsingDone();

 private:
  struct Record {
    std::string cluster;
    std::string value;
  };
  int GetIntValue(const char *cluster, int key);
  Record *GetRecord(const char *cluster, int key);
  static int ConvertValueToInt(int key, const char *value);
  static bool IsValidValue(int key, const char *value);

  std::vector<Record> records_[OpMaxKeyType];
  std::atomic<bool> parsing_done_{false};
};

}  // namespace fs

// Entry points of the clusters-file readers, on the calling thread's
// Security object: one key=value token (its first '=' is overwritten), and
// the note that options have been parsed.
TESK_EXPORT int SetClusterOptionEntry(const char *cluster, char *token);
TESK_EXPORT void NoteClusterOptionsParsed();

}  // namespace tesk
