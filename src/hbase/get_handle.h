// A get: one row read through the common table layer on a worker of the
// client pool, delivered as a result handle to the program's callback.
#pragma once

#include "hbase/handles.h"
#include "table/c/c_get.h"
#include "table/filter/filter_string_parser.h"
#include "tesk/hbase.h"

namespace tesk {

class TeskDBGetHandle : public TeskDBOpHandle {
 public:
  TeskDBGetHandle(const uint8_t *key, uint64_t keyLength);
  ~TeskDBGetHandle() override;
  void Run() override;

  TeskCGet *get;
  hb_get_cb callback = nullptr;
  void *userData = nullptr;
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

}  // namespace tesk
