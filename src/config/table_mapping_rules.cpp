/*
 * Splits the mapping text at commas and each item at its first colon into named rules plus one
 * default path, which MapDefault later puts in front of table names.
 */
#include "config/table_mapping_rules.h"

#include <strings.h>

#include "platform/trace.h"

namespace tesk {

// A null text counts as empty. Empty items are skipped, so "a:/x,,*:/d" yields rule a with path /x
// and the default /d.
TableMappingRules::TableMappingRules(const char *text, size_t length) {
  std::string copy(text != nullptr ? text : "", text != nullptr ? length : 0);
  size_t at = 0;
  while (at <= copy.size()) {
    size_t comma = copy.find(',', at);
    if (comma == std::string::npos) comma = copy.size();
    std::string item = copy.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    TableMappingRule rule;
    size_t colon = item.find(':');
    rule.name = item.substr(0, colon);
    if (colon != std::string::npos) {
      rule.path = item.substr(colon + 1);
      rule.has_path = true;
    }
    // A rule with an empty name or a second ':' is not a rule.
    if (rule.name.empty() || rule.path.find(':') != std::string::npos) continue;
    if (strcasecmp(rule.name.c_str(), "*") == 0) {
      // A default without a path is no default.
      has_default_ = rule.has_path && !rule.path.empty();
      // The last "*" item wins, and one without a path clears a default set earlier.
      default_path_ = has_default_ ? rule.path : std::string();
      continue;
    }
    rules_.push_back(rule);
  }
}

void TableMappingRules::Dump() const {
  for (const TableMappingRule &rule : rules_) {
    TESK_TRACE(LibHdfsFCClusterConf, Debug, "MappingRule: %s:%s", rule.name.c_str(),
            rule.has_path ? rule.path.c_str() : "(nil)");
  }
}

bool TableMappingRules::MapDefault(const char *table, size_t length, std::string *out) const {
  if (!has_default_ || table == nullptr) return false;
  *out = default_path_;
  // Calling back() needs a non-empty string, which holds because has_default_ is set only with a
  // non-empty path.
  if (out->back() != '/') out->push_back('/');
  out->append(table, length);
  return true;
}

}  // namespace tesk
