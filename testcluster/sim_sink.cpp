/*
 * Derives a repeatable byte pattern from a seed and an offset, and checks written bytes against it
 * without keeping them. Take regenerates the pattern for each write, then under the mutex adds to
 * the totals and merges the write into a map of disjoint ranges, which the queries read under the
 * same lock.
 */
#include "testcluster/sim_sink.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "testcluster/file_store.h"

namespace tesk {
namespace testcluster {

namespace {

// One 64-bit word of the pattern: a mix of the seed and the word's index.
uint64_t PatternWord(uint64_t seed, uint64_t word) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + word * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The pattern's byte k of a word, lowest first.
char WordByte(uint64_t word, unsigned k) { return static_cast<char>(word >> (8 * k)); }

}  // namespace

void SimSink::Fill(uint64_t seed, uint64_t offset, char *out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t word = PatternWord(seed, at / 8);
    // Starting mid-word keeps the bytes independent of how a range is split: offset 13 begins at
    // byte 5 of word 1.
    unsigned k = static_cast<unsigned>(at % 8);
    for (; k < 8 && done < length; ++k) out[done++] = WordByte(word, k);
  }
}

void SimSink::Take(uint64_t offset, std::string_view bytes) {
  // Compared a page at a time, outside the lock.
  uint64_t differing = 0;
  char expected[8192];
  for (size_t done = 0; done < bytes.size();) {
    const size_t take = std::min(sizeof expected, bytes.size() - done);
    Fill(offset + done, expected, take);
    if (memcmp(expected, bytes.data() + done, take) != 0) {
      for (size_t i = 0; i < take; ++i) differing += expected[i] != bytes[done + i];
    }
    done += take;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  received_ += bytes.size();
  mismatched_ += differing;
  // An empty range stored here would spoil the single-range test of contiguousFromZero.
  if (bytes.empty()) return;
  uint64_t start = offset;
  uint64_t end = offset + bytes.size();
  // Joins every range that touches [start, end).
  auto it = ranges_.upper_bound(start);
  // Only the range before can reach start, and >= also joins one ending exactly there: with [0,8)
  // and [16,24) held, writing [8,16) leaves [0,24).
  if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
  while (it != ranges_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[start] = end;
}

uint64_t SimSink::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

uint64_t SimSink::mismatched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatched_;
}

uint64_t SimSink::covered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t bytes = 0;
  // The ranges never overlap, so rewritten bytes count once here but each time in received_.
  for (const auto &range : ranges_) bytes += range.second - range.first;
  return bytes;
}

bool SimSink::contiguousFromZero() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ranges_.size() == 1 && ranges_.begin()->first == 0;
}

void FileStore::SetSink(const SimFid &primary, std::shared_ptr<SimSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = files_.find(primary);
  // An unknown file is ignored without any report to the caller.
  if (file == files_.end()) return;
  FreePages(&file->second, 0, ~0ULL);
  file->second.sink = std::move(sink);
}

}  // namespace testcluster
}  // namespace tesk
