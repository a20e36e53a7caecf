// Rules of hbase.table.namespace.mappings: "name:path" items separated by
// ','; the item named "*" gives the default path of unnamed tables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tesk {

struct TableMappingRule {
  std::string name;
  std::string path;
  bool has_path = false;
};

class TableMappingRules {
 public:
  TableMappingRules(const char *text, size_t length);

  // Logs each named rule at DEBUG level.
  void Dump() const;
  // default path + "/" (unless it ends in '/') + the first `length`
  // characters of the table name; empty without a default rule.
  bool MapDefault(const char *table, size_t length, std::string *out) const;

  const std::vector<TableMappingRule> &rules() const { return rules_; }
  bool hasDefault() const { return has_default_; }
  const std::string &defaultPath() const { return default_path_; }

 private:
  std::vector<TableMappingRule> rules_;
  bool has_default_ = false;
  std::string default_path_;
};

}  // namespace tesk
