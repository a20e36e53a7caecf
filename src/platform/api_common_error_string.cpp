#include "platform/api_common_error_string.h"

#include <cstring>

namespace tesk {

const char *ApiCommonErrorString(long long error) {
  switch (error < 0 ? -error : error) {
    case 0: return "Success";
    case 116: return "Stale File handle";
    case 136: return "Path has symlinks to another cluster";
    case 137: return "Invalid region size, needs to be at least 256MB";
    case 20020: return "No ticket to communicate with the server";
    case 20021: return "Invalid ticket used to communicate with the server";
    case 20022:
    case 20023: return "Tiered file";
    case 20024: return "Overwrites at given offset during tier read";
    default: return strerror(static_cast<int>(error < 0 ? -error : error));
  }
}

}  // namespace tesk
