// The common layer's scans: a front end's scan object turned into an
// opened Scanner, and rows read from it into the front end's result
// objects, blocking or on the scanner's completion.
#pragma once

#include <cstdint>
#include <vector>

#include "table/scan/scanner.h"

namespace tesk {

class ApiCommonResult;
class ApiCommonScan;
class FennClient;
class TableHandle;

// Rows of one call that need no allocation for their records.
constexpr int64_t kInlineScanRows = 1024;

// (user data, status) of an asynchronous next.
using ScanNextCallback = void (*)(void *user, int status);

// Caller-owned storage of one asynchronous next; kept alive until its
// callback has run.
struct ScanNextAsyncContext {
  WorkItemHeader header{};
  std::vector<ApiCommonResult *> *results = nullptr;
  TableHandle *table = nullptr;
  Scanner *scanner = nullptr;
  int32_t *rowCount = nullptr;
  ScannedRow *rows = nullptr;
  ScannedRow inlineRows[kInlineScanRows];
  ScannedRow *heapRows = nullptr;  // for more than kInlineScanRows rows
  ScanNextCallback callback = nullptr;
  void *user = nullptr;
  ScannerStep step;
};

// The opened scanner (the caller's, closed and deleted by it), or null.
Scanner *apiCommonGetScanner(ApiCommonScan *scan, TableHandle *table, FennClient *client);
// Up to results->size() rows into the results: 0 or an error; `*rowCount`
// rows were delivered.
int apiCommonScanNext(std::vector<ApiCommonResult *> *results, TableHandle *table,
                      Scanner *scanner, int32_t *rowCount);
// The same without blocking: callback(user, status) follows.
int apiCommonScanNextAsync(std::vector<ApiCommonResult *> *results, TableHandle *table,
                           Scanner *scanner, int32_t *rowCount, ScanNextCallback callback,
                           void *user, ScanNextAsyncContext *context);

}  // namespace tesk
