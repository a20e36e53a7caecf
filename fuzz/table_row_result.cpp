// A table row as a get, a scan or a change record hands it over: family
// sizes and ids from the front of the input, row bytes after them. The
// results decode it in their three modes; the families are then named as a
// table of families 1 to 3 names them, and a row that names them all must
// give out every cell (inside the bytes) without stopping the process. A
// family the table does not name, or one without an id, is refused. JSON
// rows are also rebuilt into a record.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "fuzz_input.h"
#include "platform/arena.h"
#include "rowfmt/id_string_map.h"
#include "table/c/c_result.h"
#include "table/json/json_record.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

class ThreeFamilies : public tesk::FamilyNameSource {
 public:
  char *GetColumnFamilyName(int32_t id) override {
    return id >= 1 && id <= 3 ? strdup("f") : nullptr;
  }
};

void CheckCells(tesk::TeskCResult &result, const uint8_t *base, uint64_t length) {
  ThreeFamilies names;
  tesk::FamilyNameCache cache;
  if (result.ResolveFamilyNames(&names, &cache) != 0) {
    bool unnamed = false;
    for (const tesk::TeskColumnFamily *family : result.columnFamilies) {
      unnamed = unnamed || family->id < 1 || family->id > 3;
    }
    Check(unnamed);
    return;
  }
  for (tesk::TeskColumnFamily *family : result.columnFamilies) {
    for (int i = 0; i < family->GetCellCount(); ++i) {
      tesk::hb_cell_t cell;
      if (family->GetCell(i, &cell) != 0) continue;
      Check(cell.familyLength == 1);
      for (auto [p, n] : {std::pair<const uint8_t *, size_t>{cell.qualifier, cell.qualifierLength},
                          {cell.value, cell.valueLength}}) {
        if (n == 0) continue;
        Check(p >= base && p + n <= base + length);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput in(data, size);
  const int count = in.Byte() & 7;
  const uint32_t start = in.Byte();
  const uint32_t keyLength = in.Byte();
  tesk::fs::GetResponse_Row reply;
  tesk::fs::CompressedRow row;
  std::vector<int32_t> ids, sizes;
  reply.set_num2(start);
  row.set_keylen(keyLength);
  for (int i = 0; i < count; ++i) {
    const int32_t id = static_cast<int8_t>(in.Byte());
    const uint16_t familySize = in.Uint16();
    for (auto *index : {reply.add_familyindexes(), row.add_familyindexes()}) {
      index->set_familyid(id);
      index->set_valuelen(familySize);
    }
    ids.push_back(id);
    sizes.push_back(familySize);
  }
  const std::string rest = in.Rest();
  const auto *bytes = reinterpret_cast<const uint8_t *>(rest.data());

  for (bool json : {false, true}) {
    tesk::TeskCResult result(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, json);
    if (result.ExtractFromResponse(bytes, rest.size(), reply) != 0) continue;
    if (!json) {
      CheckCells(result, bytes, rest.size());
      continue;
    }
    // The JSON families as the get hands them to the record decoder.
    tesk::KeyBytes buffer = result.GetJsonRowBuffer();
    std::vector<tesk::FamilyBuffer> families;
    for (int f = 0; f < result.GetFamilyCount(); ++f) {
      int64_t from = result.GetFamilyOffset(f);
      int64_t to = f + 1 < result.GetFamilyCount() ? result.GetFamilyOffset(f + 1)
                                                    : static_cast<int64_t>(buffer.length);
      Check(from >= 0 && from <= to && static_cast<uint64_t>(to) <= buffer.length);
      if (to > from)
        families.push_back({result.GetFamilyId(f), buffer.data + from,
                            static_cast<uint32_t>(to - from)});
    }
    tesk::Arena arena(tesk::TagMisc);
    tesk::IdHashTable table(7);
    std::string paths[] = {"", "a.b", "a[1]", "c"};
    for (int id = -128; id < 128; ++id) table.Insert(id, &paths[static_cast<uint32_t>(id) & 3]);
    tesk::IdStringMap map(false, &table);
    tesk::JsonRecord record(nullptr, 0, &arena, true, false, false);
    tesk::DecodeRowColsToJsonRecord(&arena, &map, families.data(),
                                    static_cast<int>(families.size()), &record);
    table.FreeNodes();
  }

  tesk::TeskCResult cells(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false);
  if (cells.ExtractResult(bytes, rest.size(), row) == 0) CheckCells(cells, bytes, rest.size());

  tesk::ScannedRow scanned{keyLength < rest.size() ? keyLength : rest.size(), 0, bytes,
                           ids.data(), sizes.data(), count};
  scanned.dataLength = rest.size() - scanned.keyLength;
  tesk::TeskCResult rowcol(nullptr, 0, nullptr, 0, nullptr, 0, 0, true, false);
  tesk::RowDecoder decoder;
  if (rowcol.ExtractScannedRow(scanned, &decoder) == 0)
    CheckCells(rowcol, rowcol.rowBuffer, rowcol.rowBufferLength);
  return 0;
}
