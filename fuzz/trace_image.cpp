// The offline trace reader: a record area written out by another process,
// printed with a file of format texts. Both come from outside; the records'
// offsets, sizes and string slots, and the formats against the arguments,
// are all checked before anything is printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "platform/trace/trace_buffer.h"

namespace {

// The number of lines the reader takes as "<address> <format>".
int FormatLines(const std::string &text) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    char *rest = nullptr;
    std::strtoull(line.c_str(), &rest, 16);
    if (rest != line.c_str() && *rest == ' ') ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The dump goes to standard output; the fuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static tesk::fuzz::ScratchFile imageFile("trace-image");
  static tesk::fuzz::ScratchFile formatFile("trace-formats");
  tesk::fuzz::FuzzInput in(data, size);
  const uint16_t used = in.Uint16();
  const uint16_t last = in.Uint16();
  const std::string formats = in.Piece();
  const std::string image = in.Rest();
  tesk::GTraceBuffer buffer;
  const char *imagePath = imageFile.Write(image);
  if (buffer.ReadImage(imagePath, uint32_t(image.size()), used, last) != 0) return 0;
  buffer.DumpWithFormatFile(formatFile.Write(formats), FormatLines(formats));
  return 0;
}
