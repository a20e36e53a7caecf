// Topic patterns of regex subscriptions and pattern watches. A pattern is
// never matched here: its topic part becomes an anchored regular
// expression over topic meta row keys that the table server applies as a
// row filter of the scan. Before that it must compile, keep its groups
// balanced and end inside its own group, so that it cannot reach beyond
// the topic part of the row key.
#pragma once

#include <string>
#include <string_view>

#include "dbfilters.pb.h"

namespace tesk {

class Scanner;

struct TopicPattern {
  explicit TopicPattern(std::string_view text) : text(text) {}
  std::string text;  // the default cluster's prefix stripped
  std::string_view streamPart;
  std::string_view topicPart;
  std::string rowKeyPattern;
};

// Splits "stream:topic-pattern" at the first ":" after the last "/": false
// without one, with an empty stream component or topic part, a topic part
// longer than 255 characters or "." or "..".
bool SplitTopicPattern(std::string_view text, std::string_view *stream, std::string_view *topic);
// 0 with the parts and the row-key pattern set, or 22 (logged).
int PrepareTopicPattern(TopicPattern *pattern);
// "^", the pattern form of the topic meta row key of `topicPart` (one
// leading "^" dropped), "$".
std::string BuildRowKeyPattern(std::string_view topicPart);
// Whether `topicPart` may stand inside the row key's group: it compiles
// as a regular expression, its parentheses balance and it does not end in
// an escape.
bool TopicPartIsContained(std::string_view topicPart);
fs::FilterMsg MakeRowRegexFilter(fs::CompareOpProto op, const std::string &rowKeyPattern);
// The scan filter of a pattern, with an optional blacklist (empty: none).
void SetTopicPatternFilter(Scanner *scanner, const std::string &include,
                           const std::string &blacklist);

}  // namespace tesk
