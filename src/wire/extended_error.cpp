#include "wire/extended_error.h"

namespace tesk {

namespace {

// Built at load; its field is never set, so the text is the field default.
const fs::TeskExtendedErrorString kExtendedErrorString;
const char *const kExtendedErrorText = kExtendedErrorString.errorstring().c_str();

}  // namespace

const char *TeskExtendedErrorText() { return kExtendedErrorText; }

int ExtendedErrorResult(const fs::ExtendedError &error) {
  return error.has_code() ? static_cast<int>(error.code()) : 0;
}

}  // namespace tesk
