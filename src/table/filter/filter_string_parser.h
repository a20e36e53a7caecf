// The filter language: filter calls joined by AND and OR (AND binds
// tighter; a run of one operator makes one flat list), wrapped by the
// prefix operators SKIP and WHILE, grouped by parentheses. The parser
// turns a text into a tree of filter objects and the tree into the one
// envelope (FilterMsg) that gets and scans carry.
//
//   FilterStringParser parser(text, length);
//   const fs::FilterMsg *msg = parser.Parse();  // null: report 22
//
// The parser owns the tree and the envelope; a parser is used by one
// thread at a time, several parsers may run at once.
#pragma once

#include <cstdint>
#include <memory>

#include "table/filter/teskc_filter.h"

namespace tesk {

class FilterStringParser {
 public:
  // Parentheses and SKIP or WHILE open at one time, at most: deeper texts
  // are refused, so that no build or teardown of a tree runs deep.
  static constexpr int kMaxNesting = 64;

  // `text` need not be terminated and must outlive the parser.
  FilterStringParser(const char *text, uint32_t length) : text_(text), length_(length) {}

  // The root filter's envelope, or null when the text is no filter.
  const fs::FilterMsg *Parse();

  TeskCFilter *root() const { return root_.get(); }

 private:
  const char *text_;
  uint32_t length_;
  std::unique_ptr<TeskCFilter> root_;
};

}  // namespace tesk
