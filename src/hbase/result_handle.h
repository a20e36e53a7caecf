// A result handle: one row handed to the program (a get's row, an
// increment's or append's new values), holding a reference on its table.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "hbase/handles.h"
#include "table/c/c_result.h"
#include "tesk/hbase.h"

namespace tesk {

class Arena;
class TeskDBConnectionHandle;

class TeskDBResultHandle : public TeskDBHandle {
 public:
  // Takes one more reference on `entry` and owns `row`.
  TeskDBResultHandle(TeskDBClientHandle *client, TableInodeEntry *entry, TeskCResult *row);
  ~TeskDBResultHandle() override;

  // The result's own way to its table: it may outlive its client (never
  // read through `owner`), and answers 22 once its connection is gone.
  TeskDBConnectionHandle *connection;
  TableInodeEntry *entry;
  TeskCResult *row;
  // Cell records and the pointer array handed to the program.
  std::vector<::hb_cell_t *> cellArrays;
  ::hb_cell_t **cellPointers = nullptr;
  // The reply memory a get's row points into (freed with the handle).
  std::shared_ptr<Arena> arenas;
  std::shared_ptr<std::atomic<bool>> alive;
};

// The family names of `row`'s families, from its table's schema: 0 or 12.
int ResolveResultFamilyNames(TeskDBClientHandle *client, TableInodeEntry *entry, TeskCResult *row);

inline hb_result_t AsC(TeskDBResultHandle *r) { return reinterpret_cast<hb_result_t>(r); }

}  // namespace tesk
