// Short table names through hb_admin_*: the namespace mapping rules come
// from the client properties of core-site.xml, as the keys
// "hbase.mappingrule.impl" and "hbase.table.namespace.mappings" leave them,
// also when given without a value. The properties are read once per
// process: each case runs in a process of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "hbase_cluster.h"
#include "support/own_process.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

constexpr const char *kImpl = "hbase.mappingrule.impl";
constexpr const char *kMappings = "hbase.table.namespace.mappings";

// Properties as (name, value) pairs; a null value leaves the value out.
using Properties = std::vector<std::pair<const char *, const char *>>;

void WriteCoreSite(const std::string &path, const Properties &properties) {
  std::ofstream site(path, std::ios::trunc);
  site << "<?xml version=\"1.0\"?>\n<configuration>\n";
  for (const auto &p : properties) {
    site << "<property><name>" << p.first << "</name>";
    if (p.second != nullptr) site << "<value>" << p.second << "</value>";
    site << "</property>\n";
  }
  site << "</configuration>\n";
}

// What hb_admin_table_exists answers for the short name of a table made
// at "/named-table": 0 when the rules map the name there, 22 when none do.
void ExistsByShortName(const Properties &properties, int32_t expected) {
  testcluster::Cluster *cluster = HbaseSimCluster();
  ASSERT_NE(cluster, nullptr);
  WriteCoreSite(cluster->folder().CoreSitePath(), properties);
  hb_connection_t connection = nullptr;
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  hb_admin_t admin = nullptr;
  ASSERT_EQ(hb_admin_create(connection, &admin), 0);
  hb_coldesc_t family = nullptr;
  ASSERT_EQ(hb_coldesc_create(U("cf"), 2, &family), 0);
  ASSERT_EQ(hb_admin_table_create(admin, nullptr, "/named-table", &family, 1), 0);
  EXPECT_EQ(hb_admin_table_exists(admin, nullptr, "/named-table"), 0);
  EXPECT_EQ(hb_admin_table_exists(admin, nullptr, "named-table"), expected);
  hb_coldesc_destroy(family);
  EXPECT_EQ(AskAndWait(hb_admin_destroy, admin), 0);
  EXPECT_EQ(hb_connection_destroy(connection), 0);
}

TEST(HbaseTableNames, MappingRulesOfTheClientProperties) {
  const char *builtIn = "COM.tesk.fs.TeskTableMappingRules";
  struct Case {
    const char *what;
    Properties properties;
    int32_t exists;
  } cases[] = {
      {"the default rule", {{kMappings, "ns:/x,*:/"}}, 0},
      {"the built-in rules class first", {{kImpl, builtIn}, {kMappings, "*:/"}}, 0},
      {"another rules class first", {{kImpl, "com.example.Rules"}, {kMappings, "*:/"}}, 22},
      {"a rules class without a value first", {{kImpl, nullptr}, {kMappings, "*:/"}}, 22},
      {"a rules class without a value after the rules", {{kMappings, "*:/"}, {kImpl, nullptr}},
       22},
      {"the rules again without a value", {{kMappings, "*:/"}, {kMappings, nullptr}}, 22},
      {"no rules", {}, 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::InOwnProcess([&] { ExistsByShortName(c.properties, c.exists); });
  }
}

}  // namespace
}  // namespace tesk
