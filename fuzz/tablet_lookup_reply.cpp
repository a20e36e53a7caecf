// Tablet-lookup replies through the reading of their range and into the
// tablet cache: the first byte sets the cache limit (small, so that trims
// run), then each piece is one reply whose tablet is cached for a key made
// of the piece's first byte. Checked after every step: the table's set
// stays in strict key order and holds only live nodes, and the cache's count
// follows the sets.
#include <cstdint>
#include <iterator>
#include <string>

#include "fs/client/client_settings.h"
#include "fuzz_input.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void CheckOrdered(const tesk::TableHandle &table) {
  const tesk::TabletRangeOrder less;
  for (auto it = table.tablets.begin(); it != table.tablets.end(); ++it) {
    Check(!less(*it, *it));
    const auto next = std::next(it);
    if (next != table.tablets.end()) Check(less(*it, *next) && !less(*next, *it));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  Settings().tabletCacheLimit = 1 + in.Byte() % 16;
  const uint64_t before = TabletCache::Count();
  {
    TableHandle table(PlainFid{2049, 100, 1}, "/fuzz");
    while (in.remaining() > 0) {
      const std::string key(1, static_cast<char>(in.Byte()));
      fs::TabletLookupResponse reply;
      if (!reply.ParseFromString(in.Piece())) continue;
      TabletEntry read;
      if (ReadTabletLookupReply(reply, &read) != 0) continue;
      Check(read.RangeIsOrdered());
      TabletEntry out;
      const TabletLookup lookup = [&read](TableHandle *, std::string_view, TabletEntry *entry,
                                          bool) {
        *entry = read;
        return 0;
      };
      (void)TabletCache::GetTablet(&table, lookup, key, &out, false);
      CheckOrdered(table);
      Check(TabletCache::Count() >= table.tablets.size());
    }
  }
  Check(TabletCache::Count() == before);
  return 0;
}
