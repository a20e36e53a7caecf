// Splitting a fuzzer's input into the pieces a program needs: small numbers
// from the front, then byte strings, then the rest.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tesk::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - used_; }
  // The next byte, or 0 when none is left.
  uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  // A little-endian 16-bit number of the next two bytes.
  uint16_t Uint16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  // Up to `n` bytes (fewer when the input runs out).
  std::string Bytes(size_t n) {
    if (n > remaining()) n = remaining();
    std::string out(reinterpret_cast<const char *>(data_ + used_), n);
    used_ += n;
    return out;
  }
  // A piece whose length is the next 16-bit number, capped by what is left.
  std::string Piece() { return Bytes(Uint16()); }
  std::string Rest() { return Bytes(remaining()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

// A scratch file that the readers of named files are pointed at: one per
// process, rewritten for every input.
class ScratchFile {
 public:
  explicit ScratchFile(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tesk-fuzz-" +
            std::to_string(getpid()) + "-" + name;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;

  const char *Write(const std::string &bytes) {
    if (FILE *file = std::fopen(path_.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    return path_.c_str();
  }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace tesk::fuzz
