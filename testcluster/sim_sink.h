// A file of the simulated file server that checks and counts what is
// written to it instead of keeping it, so that a test can push gigabytes
// through the client without the server's memory growing. Every byte
// written must equal the sink's pattern at its offset (a function of the
// offset and a seed, which the test writes too); the sink counts the bytes
// received, those that differ from the pattern and the distinct bytes
// covered. Reads of the file answer the pattern below its size (a sink has
// no holes). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

namespace tesk {
namespace testcluster {

class SimSink {
 public:
  explicit SimSink(uint64_t seed) : seed_(seed) {}

  // The pattern of seed `seed` for [offset, offset + length).
  static void Fill(uint64_t seed, uint64_t offset, char *out, size_t length);
  void Fill(uint64_t offset, char *out, size_t length) const { Fill(seed_, offset, out, length); }

  // Checks and counts the bytes of one write at `offset`.
  void Take(uint64_t offset, std::string_view bytes);

  uint64_t seed() const { return seed_; }
  uint64_t received() const;
  uint64_t mismatched() const;
  // Distinct bytes written at least once, and whether they form one range
  // from offset 0.
  uint64_t covered() const;
  bool contiguousFromZero() const;

 private:
  const uint64_t seed_;
  mutable std::mutex mutex_;
  uint64_t received_ = 0;
  uint64_t mismatched_ = 0;
  std::map<uint64_t, uint64_t> ranges_;  // start -> end of the bytes covered, joined
};

}  // namespace testcluster
}  // namespace tesk
