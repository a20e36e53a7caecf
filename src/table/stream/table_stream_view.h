// A stream's table as the stream-server calls see it: its tablets come
// from the tablet cache, which asks the table server on a miss.
#pragma once

#include "table/stream/stream_server_calls.h"

namespace tesk {

class FennClient;
class TableHandle;

class TableStreamView : public StreamTableView {
 public:
  TableStreamView(FennClient *client, TableHandle *table) : client_(client), table_(table) {}
  std::string PathText() override;
  uint64_t SchemaVersion() override;
  int GetTablet(KeyBytes key, TabletEntry *tablet) override;
  void RemoveTablet(const TabletEntry &tablet) override;

 private:
  FennClient *client_;
  TableHandle *table_;
};

}  // namespace tesk
