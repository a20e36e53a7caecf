// A row key as log lines print it: escaped, at most 128 characters. Raw
// keys never reach the log.
#pragma once

#include <string_view>

#include "platform/log_escape.h"

namespace tesk {

class KeyLogText {
 public:
  explicit KeyLogText(std::string_view key) {
    EscapeBytesForLog(key.data(), key.size(), text_, sizeof text_);
  }
  const char *c_str() const { return text_; }

 private:
  char text_[128];
};

}  // namespace tesk
