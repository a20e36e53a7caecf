// Identifiers made from freshly created UUIDs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

constexpr size_t kUuidBytes = 16;
constexpr size_t kUuidStringBufferSize = 40;

// The 16 bytes of a freshly created UUID (the operating system's).
void CreateUuidBytes(uint8_t bytes[kUuidBytes]);

// The first eight bytes, in memory order, of a fresh UUID.
uint64_t GenerateRandomId64();

// Writes a fresh UUID as 36 upper-case hexadecimal characters with dashes
// after characters 8, 13, 18 and 23, the bytes in memory order, into a
// buffer of kUuidStringBufferSize bytes. Returns `buffer`.
char *GenerateUuidString(char *buffer);

// The text form of `bytes` as GenerateUuidString writes it.
char *FormatUuidString(const uint8_t bytes[kUuidBytes], char *buffer);

}  // namespace tesk
