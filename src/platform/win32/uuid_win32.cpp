/*
 * Fills the bytes from the system's UuidCreate, in the structure's memory order.
 */
#include <rpc.h>

#include <string.h>

#include "platform/uuid.h"

namespace tesk {

void CreateUuidBytes(uint8_t bytes[kUuidBytes]) {
  UUID uuid;
  UuidCreate(&uuid);
  memcpy(bytes, &uuid, kUuidBytes);
}

}  // namespace tesk
