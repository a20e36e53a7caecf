#include "wire/ostra_error_name.h"

#include "ostracommon.pb.h"

namespace tesk {

const std::string *OstraErrorName(int64_t e) {
  uint64_t magnitude = e < 0 ? 0 - static_cast<uint64_t>(e)
                             : static_cast<uint64_t>(e);
  if (magnitude <= 33000 || magnitude > INT32_MAX) return nullptr;
  int value = static_cast<int>(magnitude);
  if (!fs::OstraErrorCode_IsValid(value)) return nullptr;
  return &fs::OstraErrorCode_Name(static_cast<fs::OstraErrorCode>(value));
}

}  // namespace tesk
