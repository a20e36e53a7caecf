/*
 * Uses a message as a plain carrier: parsing puts the bytes into its unknown fields, and
 * PassThroughBytes reads them back from there.
 */
#include "async/pass_through.h"

#include "platform/error_numbers.h"

namespace tesk {

int FillPassThrough(const uint8_t *bytes, int32_t length, fs::PassThroughBody *body) {
  body->Clear();
  if (length < 0 || (length > 0 && bytes == nullptr)) return kInvalid;
  if (length == 0) return 0;
  return body->ParseFromArray(bytes, length) ? 0 : kInvalid;
}

const std::string &PassThroughBytes(const fs::PassThroughBody &body) {
  return body.unknown_fields();
}

}  // namespace tesk
