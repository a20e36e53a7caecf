// The simulated table server's own reading of scan and get filters, on the
// cells a read takes (every version in its time range; the read's version
// count is applied after the filter). Row filters: prefix, inclusive stop,
// row, fuzzy row, random row, page, single-column value (and its exclude
// form). Cell filters: family, qualifier, column prefix, several column
// prefixes, column range, value, key-only, first key, first key matching
// qualifiers, column count, column pagination, timestamps and dependent
// column. AND and OR lists, SKIP and WHILE combine them. A whole family (a
// document) has the empty qualifier. The unique-prefix filter is only read
// from the wire and passes every row. An unknown type id, a message that
// does not read or a compare without its comparator is refused with 22.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

enum class SimVerdict { kPass, kSkip, kStop };

// An empty filter message (no type, no bytes) filters nothing: the Java
// table tools send one with every get and scan that has no filter.
bool FilterGiven(const fs::FilterMsg &msg);

class SimFilter {
 public:
  struct Node;

  // The filter of `msg`, or null with `*status` 22.
  static std::unique_ptr<SimFilter> Read(const fs::FilterMsg &msg, int32_t *status);
  ~SimFilter();

  // Whether the row of `key` with `cells` is passed, skipped or ends the
  // scan; a passed row may lose cells or values. A row left without cells
  // is skipped.
  SimVerdict Apply(const std::string &key, SimCells *cells, const SimTableSchema &schema);
  // The filter as it stands after the rows it saw: page filters count down.
  fs::FilterMsg State() const;

 private:
  explicit SimFilter(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

// A get's row under `filter`: 0 with `*cells` emptied when the filter does
// not pass it, or 22 (and no cells) for a filter that does not read.
int32_t FilterGetRow(const fs::FilterMsg &filter, const std::string &key, SimCells *cells,
                     const SimTableSchema &schema);

// One tablet's part of a multi-tablet get with the request's filter (when
// it has one) set on every row.
fs::GetRequest UnderRequestFilter(const fs::GetRequest &get, const fs::MultiTabletGetRequest &in);

}  // namespace testcluster
}  // namespace tesk
