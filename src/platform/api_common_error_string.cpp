/*
 * Turns an error number of either sign into text by trying sources in order: zero, the
 * OstraErrorName table, the fixed texts of the switch, and finally the errno text.
 */
#include "platform/api_common_error_string.h"

#include <cstdint>

#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "wire/ostra_error_name.h"

namespace tesk {

const char *ApiCommonErrorString(long long error) {
  if (error == 0) return "Success";
  const long long magnitude = error < 0 ? -error : error;
  if (const std::string *name = OstraErrorName(magnitude)) return name->c_str();
  switch (magnitude) {
    case kStale: return "Stale File handle";
    case kOtherCluster: return "Path has symlinks to another cluster";
    case kExpired: return "Invalid region size, needs to be at least 256MB";
    case kTicketMissing: return "No ticket to communicate with the server";
    case kTicketInvalid: return "Invalid ticket used to communicate with the server";
    case kTieredFileMoved:
    case kTieredFile: return "Tiered file";
    case kTierOverwrite: return "Overwrites at given offset during tier read";
    default: break;
  }
  // Numbers beyond 32 bits (and the one without a positive counterpart)
  // have no text of their own.
  if (magnitude <= 0 || magnitude > INT32_MAX) return ErrnoToString(-1);
  // The range check above makes this cast exact: 2147483647 still gets here, while 2147483648 has
  // already returned the text for -1.
  return ErrnoToString(static_cast<int32_t>(magnitude));
}

}  // namespace tesk
