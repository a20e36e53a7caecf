// The unreachable location-server file: the file read as the cache reads it
// (whole, without following links), every cluster record decoded with its
// counts bounded, and a record put back into the same image.
#include <cstdint>
#include <cstring>
#include <string>

#include "cidcache/unreachable_grix_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  static fuzz::ScratchFile file("unreachableGrixs");
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  UnreachableFileImage image;
  if (!ReadUnreachableFile(file.Write(bytes), &image)) {
    // Short files are refused; decode the bytes zero-padded all the same.
    image.assign(kUnreachableFileSize, 0);
    memcpy(image.data(), data, size < kUnreachableFileSize ? size : kUnreachableFileSize);
  }
  for (int record = 0; record < kUnreachableRecords; ++record) {
    const char *name = reinterpret_cast<const char *>(image.data() + 8 + 3472 * record);
    const std::string cluster(name, strnlen(name, kUnreachableNameMax + 1));
    UnreachableGrixTable table;
    if (FindUnreachableRecord(image, cluster, &table)) {
      UnreachableFileImage copy(image);
      PutUnreachableRecord(&copy, cluster, table);
      UnreachableGrixTable back;
      if (!FindUnreachableRecord(copy, cluster, &back) ||
          back.numAdditionalIpPorts != table.numAdditionalIpPorts ||
          back.entries.size() != table.entries.size()) {
        __builtin_trap();
      }
      for (size_t i = 0; i < back.entries.size(); ++i) {
        if (back.entries[i].port != table.entries[i].port ||
            back.entries[i].addresses != table.entries[i].addresses) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
