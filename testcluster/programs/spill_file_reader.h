// The simulated table server's own reader of an imported spill file: the
// 12-byte header, the map entry behind the key index, the index block and
// its data blocks (prefix-compressed keys, restart arrays), each row's
// compact key entry with its inline values and the values it names in the
// family regions, and the bloom filter, which must hold every row key. It
// trusts nothing in the file: every length and offset is checked against
// the bytes there are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

struct SpillFileRow {
  std::string key;
  SimRow families;  // family id -> the family's encoded cells
};

struct SpillFileContents {
  fs::SpillMapEntry entry;  // as stored in the file
  std::vector<SpillFileRow> rows;  // in key order
};

// Reads `file`. `sentBloom`, when not empty, is the bloom filter a segment
// import carries in its map entry (the file keeps one only for buckets).
// True, or false with the reason in `why`.
bool ReadSpillFile(std::string_view file, const std::string &sentBloom, uint32_t sentBitsPerKey,
                   SpillFileContents *out, std::string *why);

}  // namespace testcluster
}  // namespace tesk
