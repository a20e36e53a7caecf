#include "streams/consumer/topic_pattern.h"

#include <regex>

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/row_keys.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"
#include "table/scan/scanner.h"

namespace tesk {

namespace {

constexpr size_t kMaxTopicLength = 255;

}  // namespace

bool TopicPartIsContained(std::string_view topicPart) {
  int depth = 0;
  bool inClass = false;
  for (size_t i = 0; i < topicPart.size(); ++i) {
    const char c = topicPart[i];
    if (c == '\\') {
      if (++i == topicPart.size()) return false;  // an escape of the group's ")"
      continue;
    }
    if (inClass) {
      // "]" right after "[" or "[^" belongs to the class.
      const bool first = topicPart[i - 1] == '[' || (topicPart[i - 1] == '^' && i >= 2 &&
                                                     topicPart[i - 2] == '[');
      if (c == ']' && !first) inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  if (depth != 0 || inClass) return false;
  try {
    std::regex compiled(topicPart.begin(), topicPart.end(), std::regex::ECMAScript);
  } catch (const std::regex_error &) {
    return false;
  }
  return true;
}

std::string BuildRowKeyPattern(std::string_view topicPart) {
  if (!topicPart.empty() && topicPart.front() == '^') topicPart.remove_prefix(1);
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, topicPart, true);
  std::string pattern = "^" + std::string(key.view()) + "$";
  FreeStreamRowKey(nullptr, &key);
  return pattern;
}

bool SplitTopicPattern(std::string_view text, std::string_view *stream, std::string_view *topic) {
  if (text.empty() || text[0] != '/') return false;
  size_t slash = 0, colon = std::string_view::npos;
  for (size_t i = text.size(); i-- > 1;) {
    if (text[i] == '/') {
      slash = i;
      break;
    }
    if (text[i] == ':') colon = i;
  }
  if (colon == std::string_view::npos || colon == slash + 1) return false;
  const std::string_view part = text.substr(colon + 1);
  if (part.empty() || part.size() > kMaxTopicLength || part == "." || part == "..") return false;
  *stream = text.substr(0, colon);
  *topic = part;
  return true;
}

int PrepareTopicPattern(TopicPattern *pattern) {
  std::string_view stream, topic;
  if (!SplitTopicPattern(pattern->text, &stream, &topic) || !TopicPartIsContained(topic)) {
    TESK_TRACE(StreamsClient, Error,
               "RegexSubscription for %s failed with %d while checking full path", pattern->text,
               kInvalid);
    return kInvalid;
  }
  pattern->streamPart = stream;
  pattern->topicPart = topic;
  pattern->rowKeyPattern = BuildRowKeyPattern(topic);
  return 0;
}

fs::FilterMsg MakeRowRegexFilter(fs::CompareOpProto op, const std::string &rowKeyPattern) {
  fs::RegexStringComparatorProto regex;
  regex.set_pattern(rowKeyPattern);
  regex.set_flag3(true);
  fs::RowFilterProto row;
  fs::FilterComparatorProto *comparison = row.mutable_filtercomparator();
  comparison->set_compareop(op);
  *comparison->mutable_comparator() = WrapComparator(filter_type::kRegexStringComparator, regex);
  return WrapFilter(filter_type::kRowFilter, row);
}

void SetTopicPatternFilter(Scanner *scanner, const std::string &include,
                           const std::string &blacklist) {
  if (blacklist.empty()) {
    scanner->SetFilter(MakeRowRegexFilter(fs::EQUAL, include));
    return;
  }
  fs::FilterListProto list;
  list.set_operator_(fs::FilterListProto::MUST_PASS_ALL);
  *list.add_filters() = MakeRowRegexFilter(fs::NOT_EQUAL, blacklist);
  *list.add_filters() = MakeRowRegexFilter(fs::EQUAL, include);
  scanner->SetFilter(WrapFilter(filter_type::kFilterList, list));
}

}  // namespace tesk
