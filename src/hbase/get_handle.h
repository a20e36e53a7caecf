// A get: one row read through the common table layer on a worker of the
// client pool, delivered there as a result handle to the program's
// callback. A multiget is the same handle holding one get per row (its
// single get is null), read in one call and delivered as one result
// handle per row.
#pragma once

#include <string>
#include <vector>

#include "hbase/handles.h"
#include "hbase/multiget_api.h"
#include "table/c/c_get.h"
#include "table/filter/filter_string_parser.h"
#include "tesk/hbase.h"

namespace tesk {

class TeskDBResultHandle;

class TeskDBGetHandle : public TeskDBOpHandle {
 public:
  TeskDBGetHandle(const uint8_t *key, uint64_t keyLength);
  // A multiget of `count` rows.
  TeskDBGetHandle(const unsigned char *const *keys, const uint64_t *keyLengths, uint32_t count);
  ~TeskDBGetHandle() override;
  void Run() override;

  // Maps the table of the first row and prepares it for every row's
  // families (logged): 0 with the entry held, or the error.
  int PrepareRows(TeskDBClientHandle *client);
  // The single get's row, or the multiget's rows in order.
  std::vector<TeskCGet *> Rows() const;

  TeskCGet *get;
  std::vector<TeskCGet *> gets;
  hb_get_cb callback = nullptr;
  hb_multiget_cb multiCallback = nullptr;
  void *userData = nullptr;

 private:
  // Reads the rows: 0 with `results` (one entry per row, null where the
  // row has none) or the error of the read.
  int ReadRows(const std::vector<TeskCGet *> &rows, const std::string &table,
               std::vector<TeskDBResultHandle *> *results);
  // The program's callback with `err` and `results`, then the client's
  // count; the table reference is given back first.
  void Deliver(int err, const std::vector<TeskDBResultHandle *> &results);
};

// The get's filter: the parser of the program's text and its built tree.
class GetFilterHolder : public TeskCFilterHolder {
 public:
  GetFilterHolder(const char *text, uint32_t length) : parser(text, length) {}
  const void *BuildFilterMessage() override;
  const void *BuiltFilterMessage() const override;
  void DeleteFilterMessage() override;
  FilterStringParser parser;
};

// Row settings shared by gets and multigets (arguments already checked).
void AddRowColumn(TeskCGet *row, const unsigned char *family, size_t familyLength,
                  const unsigned char *qualifier, size_t qualifierLength);
// The version count and the time range [min, max) are taken as given.
int32_t SetRowVersions(TeskCGet *row, int32_t versions);
int32_t SetRowTimeRange(TeskCGet *row, int64_t minTime, int64_t maxTime);
// The time range of exactly `time`.
void SetRowTimestamp(TeskCGet *row, int64_t time);
// Replaces the row's filter: 0, or 22 when the text is null or does not parse.
int32_t SetRowFilter(TeskCGet *row, const char *filter, int32_t filterLength);

}  // namespace tesk
