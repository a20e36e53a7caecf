// A scanner: its scan object, its table scanner once started, and the
// steps that run on its one DB async work slot (fetch, close); batches go
// to the program from the high-priority pool.
#pragma once

#include <mutex>
#include <vector>

#include "hbase/handles.h"
#include "table/c/c_scan.h"
#include "table/scan/api_common_scan.h"
#include "tesk/hbase.h"

namespace tesk {

class TeskDBScanHandle : public TeskDBOpHandle {
 public:
  explicit TeskDBScanHandle(TeskDBClientHandle *client);
  ~TeskDBScanHandle() override;
  // Delivery of a fetched batch (high-priority pool).
  void Run() override;
  // Queues the next step (fetch or close) on the scanner's slot: false
  // when no slot thread runs.
  bool Dispatch();
  void RunOnSlot();
  void OnScanNextDone(int status);
  void OnScanCloseDone(int status);

  TeskCScan scan;
  Scanner *scanner = nullptr;
  hb_scanner_cb nextCallback = nullptr;
  hb_scanner_destroy_cb closeCallback = nullptr;
  void *userData = nullptr;
  int32_t status = 0;
  // The error of a set-up that failed holding the table: every later next
  // answers it.
  int32_t setupError = 0;
  bool started = false;
  bool closing = false;
  std::mutex mutex;
  WorkItemHeader work{};
  std::vector<ApiCommonResult *> prepared;
  int32_t returned = 0;
  ScanNextAsyncContext fetch;

 private:
  void FinishClose(int status);
};

}  // namespace tesk
