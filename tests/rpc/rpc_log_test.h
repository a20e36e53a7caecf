// Captures what RPC log lines of one target write.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "rpc/runtime/rpc_log.h"

namespace tesk {

class CapturedRpcLog {
 public:
  explicit CapturedRpcLog(RpcLogTarget target = RpcLogTarget(), int level = 0)
      : target_(target), file_(fopencookie(this, "w", Calls())) {
    SetRpcLogStream(target_, file_);
    SetRpcTraceLevel(target_, level);
  }
  ~CapturedRpcLog() {
    SetRpcTraceLevel(target_, 0);
    // Once the switch returns no RPC thread writes to the stream.
    SetRpcLogStream(target_, nullptr);
    fclose(file_);
  }
  CapturedRpcLog(const CapturedRpcLog &) = delete;
  CapturedRpcLog &operator=(const CapturedRpcLog &) = delete;

  // Everything written so far, with the "date time,frac :line " prefixes
  // removed when `strip` is set. RPC threads may go on writing meanwhile:
  // this reads a copy of what they have written.
  std::string Text(bool strip = true) const {
    std::string all;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      all = written_;
    }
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
  static cookie_io_functions_t Calls() {
    cookie_io_functions_t calls{};
    calls.write = [](void *self, const char *bytes, size_t size) -> ssize_t {
      CapturedRpcLog *log = static_cast<CapturedRpcLog *>(self);
      std::lock_guard<std::mutex> hold(log->mutex_);
      log->written_.append(bytes, size);
      return static_cast<ssize_t>(size);
    };
    return calls;
  }

  RpcLogTarget target_;
  mutable std::mutex mutex_;
  std::string written_;
  FILE *file_;
};

}  // namespace tesk
