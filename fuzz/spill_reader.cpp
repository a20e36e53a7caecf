// Spill metadata as a table server or a key-value record hands it back:
// the first byte picks the reader (a key entry in any format with its row
// meta, a map-entry record and its extension, or a whole spill file read
// by the simulated table server's reader); the rest is its bytes. No input
// may crash a reader or make it read outside the bytes.
#include <cstdint>
#include <string>

#include "bulkload/spill/spill_checks.h"
#include "fuzz_input.h"
#include "testcluster/programs/spill_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  switch (in.Byte() % 3) {
    case 0: {
      const int format = in.Byte() % 4;
      const std::string bytes = in.Rest();
      tesk::bulkload::ParsedKeyEntry entry;
      if (tesk::bulkload::ParseKeyEntry(format, bytes, &entry, true, true)) {
        for (uint32_t slot = 0; slot <= entry.slots.size(); ++slot) {
          tesk::fs::RowMetaInfo meta;
          tesk::bulkload::ParseRowMetaInfo(entry, slot, 1000, &meta);
        }
      }
      break;
    }
    case 1: {
      const uint32_t spillId = in.Byte();
      tesk::fs::KvMsg primary, extension;
      primary.ParseFromString(in.Piece());
      extension.ParseFromString(in.Rest());
      tesk::fs::SpillMapEntry entry;
      tesk::bulkload::ValidateSpillMapEntry(spillId, primary, &entry);
      tesk::bulkload::ValidateSpillMapEntry(spillId, extension, &entry);
      break;
    }
    default: {
      const uint32_t bitsPerKey = in.Byte();
      const std::string bloom = in.Piece();
      tesk::testcluster::SpillFileContents contents;
      std::string why;
      tesk::testcluster::ReadSpillFile(in.Rest(), bloom, bitsPerKey, &contents, &why);
      break;
    }
  }
  return 0;
}
