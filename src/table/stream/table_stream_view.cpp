#include "table/stream/table_stream_view.h"

#include <string_view>

#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

std::string TableStreamView::PathText() { return table_->pathText(); }

uint64_t TableStreamView::SchemaVersion() { return table_->schemaVersion(); }

int TableStreamView::GetTablet(KeyBytes key, TabletEntry *tablet) {
  const std::string_view bytes(reinterpret_cast<const char *>(key.data),
                               key.data ? key.length : 0);
  return TabletCache::GetTablet(table_, client_, bytes, tablet, false);
}

void TableStreamView::RemoveTablet(const TabletEntry &tablet) {
  TabletCache::RemoveTablet(table_, tablet);
}

}  // namespace tesk
