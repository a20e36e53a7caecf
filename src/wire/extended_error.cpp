#include "wire/extended_error.h"

#include "platform/api_common_error_string.h"

namespace tesk {

// Built by the load-time initialisation; its field is never set, so the text
// is the field's default.
const char *TeskExtendedErrorText() {
  static const fs::TeskExtendedErrorString object;
  static const char *const text = object.errorstring().c_str();
  return text;
}

const char *ExtendedErrorString(long long code) {
  if (code == fs::ErrSecurityPolicyTaggingNotAllowed) return TeskExtendedErrorText();
  return ApiCommonErrorString(code);
}

int ExtendedErrorResult(const fs::ExtendedError &error) {
  return error.has_code() ? static_cast<int>(error.code()) : 0;
}

}  // namespace tesk
