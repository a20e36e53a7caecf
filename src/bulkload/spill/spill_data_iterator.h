// Returns the values of one spill row again, slot by slot: inline values
// from the key entry, the others from their family's value stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bulkload/spill/spill.h"

namespace tesk {
namespace bulkload {

class SpillDataIterator {
 public:
  SpillDataIterator(const Spill *spill, const SpillRow *row) : spill_(spill), row_(row) {}
  // The next value and its family; false after the last slot.
  bool Next(int32_t *familyId, std::string_view *value);

 private:
  const Spill *spill_;
  const SpillRow *row_;
  uint32_t slot_ = 0;
  std::string buffer_;
};

}  // namespace bulkload
}  // namespace tesk
