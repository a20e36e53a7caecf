// The status a server put into a reply that the caller keeps as raw bytes:
// for the procedures whose reply type is known, the bytes are parsed into
// that type and its field 1 is returned. kReplyUnparsable: the bytes are no
// such reply; kReplyTypeUnknown: the program or procedure is not in the tables.
#pragma once

#include <cstdint>

#include "platform/error_numbers.h"

namespace tesk {

// Location-server side: programs 2345, 5001 and 6001.
int GetGrixReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                       const uint8_t *bytes);
// File-server side: programs 28 and 35.
int GetKrellReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                        const uint8_t *bytes);

}  // namespace tesk
