// Captures what RPC log lines of one target write.
#pragma once

#include <cstdio>
#include <string>

#include "rpc/runtime/rpc_log.h"

namespace tesk {

class CapturedRpcLog {
 public:
  explicit CapturedRpcLog(RpcLogTarget target = RpcLogTarget(), int level = 0)
      : target_(target), file_(tmpfile()) {
    SetRpcLogStream(target_, file_);
    SetRpcTraceLevel(target_, level);
  }
  ~CapturedRpcLog() {
    SetRpcLogStream(target_, nullptr);
    SetRpcTraceLevel(target_, 0);
    fclose(file_);
  }
  CapturedRpcLog(const CapturedRpcLog &) = delete;
  CapturedRpcLog &operator=(const CapturedRpcLog &) = delete;

  // Everything written so far, with the "date time,frac :line " prefixes
  // removed when `strip` is set.
  std::string Text(bool strip = true) const {
    fflush(file_);
    std::string all;
    rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, n);
    if (!strip) return all;
    std::string out;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t mark = all.find(" :", pos);
      // A prefixed line has its date at the start: "YYYY-".
      if (mark != std::string::npos && all.size() - pos > 4 && all[pos + 4] == '-') {
        pos = mark + 7;  // " :" and "%4u "
      }
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size() - 1;
      out.append(all, pos, end - pos + 1);
      pos = end + 1;
    }
    return out;
  }

 private:
  RpcLogTarget target_;
  FILE *file_;
};

}  // namespace tesk
