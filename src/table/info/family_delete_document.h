// The process-wide family-delete document: an empty JSON document whose
// update and delete times are the placeholder stamp, encoded once. JSON
// table writers send it as the value of a family that is removed whole.
#pragma once

#include <cstdint>

namespace tesk {

struct FamilyDeleteDocument {
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
};

// Builds the document the first time (thread-safe); later calls do
// nothing. A document that does not encode is traced and left unset.
void InitFamilyDeleteDocument();
// The encoded document: null and 0 until built (or when it did not encode).
FamilyDeleteDocument GetFamilyDeleteDocument();

}  // namespace tesk
