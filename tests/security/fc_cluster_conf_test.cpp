// The client configuration: core-site.xml settings, the cluster list and
// its searches, re-reads, host lists, URIs and the table mapping rules.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/client_services.h"
#include "config/fc_cluster_conf.h"
#include "support/python_oracle.h"
#include "support/trace_capture.h"

namespace tesk {
namespace {

using testing::TempDir;

// Name and value go in without XML escaping, so callers must not pass characters such as & or <.
std::string Property(const std::string &name, const std::string &value) {
  return "<property><name>" + name + "</name><value>" + value + "</value></property>\n";
}

// Leaves the value element out altogether, which the settings test uses to show that such a
// property does not undo an earlier one.
std::string NoValue(const std::string &name) {
  return "<property><name>" + name + "</name></property>\n";
}

std::string CoreSite(const std::string &properties) {
  return "<?xml version=\"1.0\"?>\n<configuration>\n" + properties + "</configuration>\n";
}

// A configuration over a core-site.xml and a clusters file in a fresh folder.
struct ConfFixture {
  // Declared before conf so that it is destroyed after it: the folder still exists while the
  // configuration is torn down.
  TempDir dir;
  std::unique_ptr<FcClusterConf> conf;
  // An empty core_site writes no file although the hint still names one. CoreSite("") is
  // different: it writes a document without properties.
  ConfFixture(const std::string &core_site, const std::string &clusters) {
    if (!core_site.empty()) dir.Write("core-site.xml", core_site);
    dir.Write("clusters.conf", clusters);
    std::string hint = dir.File("core-site.xml");
    conf.reset(new FcClusterConf(dir.File("clusters.conf").c_str(), false, true, hint.c_str()));
  }
};

TEST(CoreSite, DefaultNameComesFirst) {
  struct Case {
    const char *what;
    std::string value;
    const char *default_cluster;
    size_t count;
    bool quiet;  // the value gives no cluster and no line
  };
  // A missing port becomes 7222, the scheme is matched without regard to case, and a path after
  // the host is dropped. Port 70000 cut to 16 bits would be 4464.
  const Case cases[] = {
      {"teskfs with port", "teskfs://10.1.1.1:5555", "10.1.1.1:5555", 3, false},
      {"teskfs without port", "teskfs://10.1.1.1", "10.1.1.1:7222", 3, false},
      {"scheme with a suffix", "TESKFSX://10.1.1.2:7000/x", "10.1.1.2:7000", 3, false},
      {"another scheme", "hdfs://10.1.1.1:8020", "c1", 2, true},
      {"empty host", "teskfs:///path", "c1", 2, true},
      // Cut to 16 bits the port would name another server's.
      {"a port out of range", "teskfs://10.1.1.1:70000", "c1", 2, true},
      {"a name that does not resolve", "teskfs://no.such.host.invalid:7222", "c1", 2, false},
  };
  for (const Case &c : cases) {
    std::unique_ptr<ConfFixture> made;
    // The constructor does the loading and writes the trace lines, so it has to run inside the
    // capture. The pointer outside lets the configuration outlive the lambda for the checks below.
    const std::string trace = testing_support::TraceOf({TraceModule::LibHdfsFCClusterConf}, [&] {
      made.reset(new ConfFixture(CoreSite(Property("fs.default.name", c.value)), "c1 10.0.0.1\n"));
    });
    const ConfFixture &setup = *made;
    if (c.quiet) {
      EXPECT_EQ(trace.find(c.value), std::string::npos) << c.what << trace;
    }
    EXPECT_STREQ(setup.conf->GetDefaultClusterName(), c.default_cluster) << c.what;
    EXPECT_EQ(setup.conf->ClusterCount(), c.count) << c.what;
    EXPECT_NE(setup.conf->FindCluster("127.0.0.1:7222"), nullptr) << c.what;
    EXPECT_TRUE(setup.conf->clustersLoaded);
  }
  // With neither a default name nor a clusters file entry, the local cluster is the default.
  ConfFixture empty(CoreSite(""), "");
  EXPECT_STREQ(empty.conf->GetDefaultClusterName(), "127.0.0.1:7222");
}

// Each case gets a fresh fixture, so settings cannot carry over from one to the next.
TEST(CoreSite, SettingsTable) {
  struct Case {
    const char *what;
    std::string properties;
    void (*check)(const FcClusterConf &);
  };
  // The two block size cases give the same keys in both orders, because fs.tesk.block.size must
  // win by its name and not by its place. The chunk size limit of 268435456 is itself accepted;
  // one more, like 0, leaves the default of 2097152.
  const Case cases[] = {
      {"defaults", "",
       [](const FcClusterConf &c) {
         EXPECT_FALSE(c.namecacheDisabled);
         EXPECT_EQ(c.fuseShardChunkSize, 2097152);
         EXPECT_FALSE(c.blockSizeSet);
         EXPECT_TRUE(c.bailoutOnLibraryMismatch);
         // Decimal 18 is octal 022.
         EXPECT_EQ(c.umask, 18);
         EXPECT_FALSE(c.hasWorkingDir);
       }},
      {"block sizes, either order",
       Property("dfs.block.size", "1048576") + Property("fs.tesk.block.size", "2097152"),
       [](const FcClusterConf &c) { EXPECT_EQ(c.blockSize, 2097152); }},
      {"block sizes, other order",
       Property("fs.tesk.block.size", "2097152") + Property("dfs.block.size", "1048576"),
       [](const FcClusterConf &c) { EXPECT_EQ(c.blockSize, 2097152); }},
      {"chunk size 0 and above the limit are ignored",
       Property("fs.tesk.fuseshard.chunksize", "0") +
           Property("fs.tesk.fuseshard.chunksize", "268435457"),
       [](const FcClusterConf &c) { EXPECT_EQ(c.fuseShardChunkSize, 2097152); }},
      {"chunk size at the limit", Property("fs.tesk.fuseshard.chunksize", "268435456"),
       [](const FcClusterConf &c) { EXPECT_EQ(c.fuseShardChunkSize, 268435456); }},
      {"umask mode wins over umask",
       Property("dfs.umaskmode", "63") + Property("dfs.umask", "7"),
       [](const FcClusterConf &c) {
         // The value is read as decimal, so 63 is octal 077. dfs.umaskmode wins although dfs.umask
         // comes later in the document.
         EXPECT_EQ(c.umask, 63);
         EXPECT_TRUE(c.umaskSet);
       }},
      {"flags and texts",
       Property("FS.TESK.DISABLE.NAMECACHE", "True") +
           Property("fs.tesk.bailout.on.library.mismatch", "FALSE") +
           Property("fs.tesk.working.dir", "/user/x") + Property("hbase.available", "true") +
           "<property><name>fs.tesk.working.dir</name></property>\n" +
           "<property><name></name><value>ignored</value></property>\n",
       [](const FcClusterConf &c) {
         // Keys and truth values are matched without regard to case, as the capitals in this
         // case's key and in True and FALSE show.
         EXPECT_TRUE(c.namecacheDisabled);
         EXPECT_FALSE(c.bailoutOnLibraryMismatch);
         // The second working.dir property has no value and must leave the first text alone; the
         // property with an empty name is skipped.
         EXPECT_EQ(c.workingDir, "/user/x");
         EXPECT_TRUE(c.hbaseAvailable);
       }},
      {"mapping rules",
       Property("hbase.table.namespace.mappings", "ns1:/ns1/path,*:/apps/tables"),
       [](const FcClusterConf &c) {
         ASSERT_NE(c.mappingRules, nullptr);
         // Only ns1 is in the list. The * entry is kept apart as the default path, so it does not
         // count as a rule.
         ASSERT_EQ(c.mappingRules->rules().size(), 1u);
         EXPECT_EQ(c.mappingRules->rules()[0].name, "ns1");
         EXPECT_EQ(c.mappingRules->defaultPath(), "/apps/tables");
       }},
      {"table keys without a value are ignored",
       Property("hbase.available", "true") + NoValue("hbase.mappingrule.impl") +
           Property("hbase.table.namespace.mappings", "*:/apps/tables") +
           NoValue("hbase.table.namespace.mappings") + NoValue("hbase.available"),
       [](const FcClusterConf &c) {
         // Each valueless key must neither clear a flag or rules already set nor, for
         // hbase.mappingrule.impl, switch the built-in rules off.
         EXPECT_TRUE(c.hbaseAvailable);
         EXPECT_TRUE(c.builtInMappingRules);
         ASSERT_NE(c.mappingRules, nullptr);
         EXPECT_EQ(c.mappingRules->defaultPath(), "/apps/tables");
       }},
      {"another rules class first leaves no rules",
       Property("hbase.mappingrule.impl", "com.example.Rules") +
           Property("hbase.table.namespace.mappings", "ns1:/a"),
       [](const FcClusterConf &c) {
         // Order matters here: the foreign class is named before the mappings, so the mappings are
         // not turned into rules and the pointer stays null. Code using mappingRules must allow
         // for that.
         EXPECT_FALSE(c.builtInMappingRules);
         EXPECT_EQ(c.mappingRules, nullptr);
       }},
  };
  for (const Case &c : cases) {
    // The checks run inside the lambdas, which do not know the case name, so the trace supplies it
    // on a failure.
    SCOPED_TRACE(c.what);
    ConfFixture setup(CoreSite(c.properties), "c1 10.0.0.1\n");
    c.check(*setup.conf);
  }
  // A malformed document is skipped: defaults, and the clusters still load.
  ConfFixture broken("<configuration><property><name>fs.tesk.block.size", "c1 10.0.0.1\n");
  EXPECT_FALSE(broken.conf->blockSizeSet);
  EXPECT_STREQ(broken.conf->GetDefaultClusterName(), "c1");
}

TEST(ClusterList, SearchesByNameHostAndList) {
  ConfFixture setup(CoreSite(""),
              "  # comment after spaces\n"
              "c1 10.0.0.1:5660 node1,10.0.0.11\n"
              "c2 localhost:7222\n"
              "c1 10.0.0.99\n"
              "c6 fe80::6:7222\n");
  FcClusterConf &conf = *setup.conf;
  EXPECT_EQ(conf.FindCluster("C1")->hosts.size(), 2u);  // the first of two c1 lines
  EXPECT_EQ(conf.FindCluster(""), nullptr);
  // Port 0 makes the search go by cluster name; "c2:0" in the list search below works the same
  // way.
  EXPECT_EQ(conf.FindClusterByHostPort("c1", 0), conf.FindCluster("c1"));
  // node1 has no port in the file and so answers to 7222, again without regard to case.
  EXPECT_EQ(conf.FindClusterByHostPort("NODE1", 7222), conf.FindCluster("c1"));
  EXPECT_EQ(conf.FindClusterByHostPort("10.0.0.1", 7222), nullptr);  // its port is 5660
  EXPECT_EQ(conf.FindClusterByHostPort("10.0.0.1", 5660), conf.FindCluster("c1"));
  // An IPv6 address with its port is an address, never the host "fe80".
  EXPECT_EQ(conf.FindClusterByHostPort("fe80", 7222), nullptr);
  EXPECT_EQ(conf.FindClusterByHostPort("fe80::6", 7222), conf.FindCluster("c6"));
  // An item that matches nothing is passed over and the search goes on to the next.
  EXPECT_EQ(conf.FindClusterByHostList("h9.invalid,localhost:7222"), conf.FindCluster("c2"));
  // The host is known, but a port beyond 65535 must not be cut down to a valid one and matched.
  EXPECT_EQ(conf.FindClusterByHostList("10.0.0.1:70000"), nullptr);
  EXPECT_EQ(conf.FindClusterByHostList(std::string(1024, 'a').c_str()), nullptr);
  EXPECT_EQ(conf.FindClusterByHostList("c2:0"), conf.FindCluster("c2"));

  IpAddr addr;
  addr.Parse("10.0.0.1", true);
  EXPECT_TRUE(conf.ClusterContainsIP("c1", &addr, 5660));
  EXPECT_FALSE(conf.ClusterContainsIP("C1", &addr, 5660));  // case counts here
  EXPECT_EQ(conf.QueryDns("x"), -1);
}

TEST(ClusterList, AddingClusters) {
  ConfFixture setup(CoreSite(""), "");
  FcClusterConf &conf = *setup.conf;
  FcClusterEntry *one = conf.AddClusterForHostPort("10.0.0.9", 7222);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->name, "10.0.0.9:7222");
  // The cluster is named after the first host without its port, unlike the single-host form above,
  // which puts the port in the name. Items without a port get 7222.
  FcClusterEntry *listed = conf.AddClusterFromHostList("10.0.0.1,10.0.0.2:5000");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->name, "10.0.0.1");
  ASSERT_EQ(listed->hosts.size(), 2u);
  EXPECT_EQ(listed->hosts[0]->GetPort(), 7222);
  EXPECT_EQ(listed->hosts[1]->GetPort(), 5000);
  // Input that is too long gives null rather than a cluster with a shortened name.
  EXPECT_EQ(conf.AddClusterForHostPort(std::string(2000, 'h').c_str(), 1), nullptr);
  EXPECT_EQ(conf.AddClusterFromHostList(std::string(1023, 'h').c_str()), nullptr);
  // 700 characters of items grow past 1024 once repeated and given ports.
  std::string list;
  while (list.size() < 700) list += "10.1.2.3,";
  // The list now has 702 + 8 = 710 characters in 79 items. Adding ":7222" to each makes 710 + 395
  // = 1105, so the limit has to be checked on the expanded text and not just on the input.
  list += "10.1.2.4";
  EXPECT_EQ(conf.AddClusterFromHostList(list.c_str()), nullptr);

  std::string thirteen = "many";
  // Thirteen hosts are one too many: the cluster is still created, with the first 12 kept by count
  // and no error reported.
  for (int i = 1; i <= 13; ++i) thirteen += " 10.3.0." + std::to_string(i);
  FcClusterEntry *many = conf.AddClusterFromLine(thirteen.c_str());
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->hosts.size(), 12u);

  EXPECT_EQ(conf.AddClusterFromUri("teskfs://10.4.0.1"), 0);
  EXPECT_NE(conf.FindCluster("10.4.0.1:7222"), nullptr);
  EXPECT_EQ(conf.AddClusterFromUri("hdfs://10.4.0.2"), EINVAL);
  EXPECT_EQ(conf.AddClusterFromUri("teskfs://10.4.0.3:99999"), EINVAL);
  EXPECT_EQ(conf.AddClusterFromUri("::bad uri::"), EINVAL);
  // A URI without a host is not an error, while another scheme, a port out of range or unreadable
  // text gives EINVAL.
  EXPECT_EQ(conf.AddClusterFromUri("teskfs:///only/path"), 0);

  GrixHostList table;
  // The result counts addresses, not hosts; the two agree here because each host has one address.
  EXPECT_EQ(conf.GetGrixHostList(listed, &table), 2);
  EXPECT_EQ(table.hostCount, 2);
  EXPECT_EQ(table.port[1], 5000);
  // The pointer leads into the table's own address array, so a memberwise copy of the table would
  // still point into the source.
  EXPECT_EQ(table.firstAddress[1], &table.addresses[1]);
}

// Twelve hosts with 16 addresses each offer 192. The table takes 6 * 16 + 4 = 100 and cuts the
// seventh host short instead of writing past its end.
TEST(ClusterList, HostTableNeverOverflows) {
  ConfFixture setup(CoreSite(""), "");
  std::string line = "wide";
  for (int h = 0; h < 12; ++h) {
    line += " ";
    for (int a = 1; a <= 16; ++a) {
      // A semicolon separates the addresses of one host, and the first gets none in front. All
      // addresses differ, so none can be merged as a duplicate.
      line +=
          (a > 1 ? ";" : "") + std::string("10.") + std::to_string(h) + ".0." + std::to_string(a);
    }
  }
  FcClusterEntry *entry = setup.conf->AddClusterFromLine(line.c_str());
  ASSERT_NE(entry, nullptr);
  GrixHostList table;
  EXPECT_EQ(setup.conf->GetGrixHostList(entry, &table), GrixHostList::kMaxAddresses);
  EXPECT_EQ(table.hostCount, 7);  // 6 full hosts and 4 addresses of the 7th
  EXPECT_EQ(table.addressCount[6], 4);
}

TEST(ClustersFileOfTheConfiguration, RereadsAndSwitches) {
  ConfFixture setup(CoreSite(""), "c1 10.0.0.1\n");
  FcClusterConf &conf = *setup.conf;
  // The first call reports a change even though nothing was edited, since there is no earlier
  // state to compare with. The second call has one.
  EXPECT_EQ(conf.ClustersFileChanged(), 1);
  EXPECT_EQ(conf.ClustersFileChanged(), 0);
  // More than 5000 characters in one line shows that the reader does not break a line at a fixed
  // buffer size.
  std::string long_line = "longc " + std::string(5000, ' ') + "10.0.0.44\n";
  const std::string long_name(300, 'n');
  setup.dir.Write("clusters.conf", "c1 10.0.0.1\nc3 10.0.0.3\n" + long_line + long_name +
                                       " 10.0.0.45\n");
  // An explicit modification time makes the change visible even when the rewrite follows the first
  // look within the clock's resolution.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  utimes(setup.dir.File("clusters.conf").c_str(), later);
  EXPECT_EQ(conf.ClustersFileChanged(), 1);
  size_t before = conf.ClusterCount();
  EXPECT_EQ(conf.RereadClustersFile(), 0);
  // The three are c3, longc and the long name; c1 is already known and is not added again.
  EXPECT_EQ(conf.ClusterCount(), before + 3);
  // The long line is one cluster, not pieces of one.
  ASSERT_NE(conf.FindCluster("longc"), nullptr);
  EXPECT_EQ(conf.FindCluster("longc")->hosts.size(), 1u);
  EXPECT_EQ(conf.RereadClustersFile(), 0);  // a long name is not added twice
  EXPECT_EQ(conf.ClusterCount(), before + 3);

  char *names[8];
  int count = 0;
  EXPECT_EQ(conf.GetClusterNames(nullptr, 8, &count), -1);
  // The capacity of 2 limits the result although more clusters are known. The strings belong to
  // the caller, who releases each with free.
  ASSERT_EQ(conf.GetClusterNames(names, 2, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "c1");
  EXPECT_STREQ(names[1], "c3");
  for (int i = 0; i < count; ++i) free(names[i]);

  std::string path = conf.ClustersFilePath();
  EXPECT_TRUE(conf.SetClustersFile(path.c_str()));
  // A missing file and a null path are both refused, and the path in use stays as it was.
  EXPECT_FALSE(conf.SetClustersFile(setup.dir.File("missing").c_str()));
  EXPECT_FALSE(conf.SetClustersFile(nullptr));
  EXPECT_EQ(conf.ClustersFilePath(), path);
  setup.dir.Write("global.conf", "g1 10.7.0.1\n");
  EXPECT_EQ(conf.RenameFile(setup.dir.File("global.conf").c_str(),
                            setup.dir.File("global2.conf").c_str()),
            0);
  EXPECT_EQ(conf.RenameFile(setup.dir.File("gone").c_str(), setup.dir.File("x").c_str()), -1);
  // After the switch, the reread adds what the new file lists and removes nothing, so c3 remains
  // although global2.conf does not name it.
  EXPECT_TRUE(conf.SetClustersFile(setup.dir.File("global2.conf").c_str()));
  EXPECT_EQ(conf.RereadClustersFile(), 0);
  EXPECT_NE(conf.FindCluster("g1"), nullptr);
  EXPECT_NE(conf.FindCluster("c3"), nullptr);  // known clusters stay
}

TEST(ClustersFileOfTheConfiguration, MissingFilesStopTheLoad) {
  TempDir dir;
  // Without a clusters file the object still exists but has no default cluster, so
  // GetDefaultCluster returns null and callers must check for it.
  FcClusterConf no_clusters(dir.File("none.conf").c_str(), false, false, nullptr);
  EXPECT_FALSE(no_clusters.clustersLoaded);
  EXPECT_EQ(no_clusters.GetDefaultCluster(), nullptr);
  EXPECT_EQ(no_clusters.RereadClustersFile(), -1);
  EXPECT_EQ(no_clusters.UpdateClustersFromGNS(), -1);

  // Without a hint and without an installed core-site.xml nothing loads.
  dir.Write("c.conf", "c1 10.0.0.1\n");
  // Pointing TESK_HOME at a folder without a core-site.xml keeps an installation on the test
  // machine from supplying one.
  setenv("TESK_HOME", dir.path().c_str(), 1);
  FcClusterConf no_core_site(dir.File("c.conf").c_str(), false, true, nullptr);
  unsetenv("TESK_HOME");
  EXPECT_FALSE(no_core_site.clustersLoaded);
  EXPECT_EQ(no_core_site.ClusterCount(), 0u);
  // A later reread still loads the clusters file even though construction stopped early, and c1
  // becomes the default.
  EXPECT_EQ(no_core_site.RereadClustersFile(), 0);
  EXPECT_STREQ(no_core_site.GetDefaultClusterName(), "c1");
}

// This address is never dereferenced: the service functions below only compare it or ignore it.
FennClient *const kFakeClient = reinterpret_cast<FennClient *>(0x1000);
// These live outside the test so that the service lambdas can reach them without capturing
// anything.
int g_deleted = 0;
bool g_reclaim = false;

TEST(ClusterClients, AttachReclaimAndDelete) {
  ClientServices services{};
  services.delete_client = [](FennClient *client) { g_deleted += client != nullptr; };
  services.is_reclaimable = [](FennClient *) { return g_reclaim; };
  services.get_client_for_cluster = [](const char *, int *) { return kFakeClient; };
  // Only the fake client gives 0, so a 0 from UpdateClustersFromGNS shows that the attached client
  // was the one used.
  services.update_global_conf = [](FennClient *client, FcClusterConf *) {
    return client == kFakeClient ? 0 : 5;
  };
  SetClientServices(services);
  {
    ConfFixture setup(CoreSite(""), "c1 10.0.0.1\n");
    FcClusterEntry *entry = setup.conf->GetDefaultCluster();
    EXPECT_EQ(entry->GetClient(), nullptr);
    setup.conf->SetClusterClient(entry, nullptr);
    EXPECT_EQ(entry->GetClient(), nullptr);
    // The entry holds the ordinary client and the cid client separately, which is why the same
    // pointer can be set in both.
    setup.conf->SetClusterClient(entry, kFakeClient);
    setup.conf->SetClusterCidClient(entry, kFakeClient);
    EXPECT_EQ(entry->GetClient(), kFakeClient);
    EXPECT_EQ(setup.conf->UpdateClustersFromGNS(), 0);
    g_reclaim = true;
    // Once a client is reclaimable, GetClient forgets it and returns null without deleting it. The
    // cid client is not touched by this.
    EXPECT_EQ(entry->GetClient(), nullptr);
    g_reclaim = false;
  }
  // The count is read after the inner scope has closed, because the configuration deletes its
  // remaining client on destruction.
  EXPECT_EQ(g_deleted, 1);  // the cid client; the reclaimed one was forgotten
}

// The installed configuration belongs to the whole process, so this expects that no earlier test
// in the same run has installed one.
TEST(ProcessConfiguration, InstalledOnce) {
  EXPECT_EQ(ProcessClusterConf(), nullptr);
  TempDir dir;
  dir.Write("c.conf", "c1 10.0.0.1\n");
  auto *first = new FcClusterConf(dir.File("c.conf").c_str(), false, false, nullptr);
  auto *second = new FcClusterConf(dir.File("c.conf").c_str(), false, false, nullptr);
  EXPECT_EQ(InstallProcessClusterConf(first), first);
  // The first installation wins and is returned to later callers, who must go on with the returned
  // pointer and not the one they passed.
  EXPECT_EQ(InstallProcessClusterConf(second), first);
  EXPECT_EQ(ProcessClusterConf(), first);
  EXPECT_STREQ(ProcessClusterConf()->GetDefaultClusterName(), "c1");
}

TEST(MappingRules, DefaultsAndBadRules) {
  // The count 44 ends at the b of "bare", well past the default rule, which is all this part
  // needs.
  TableMappingRules rules("ns1:/ns1/path,*:/apps/tables,ns:a:b,:empty,bare", 44);
  EXPECT_TRUE(rules.hasDefault());
  std::string mapped;
  // The 2 is the length of the table name. A slash is put between path and name, giving
  // /apps/tables/t1.
  ASSERT_TRUE(rules.MapDefault("t1", 2, &mapped));
  EXPECT_EQ(mapped, "/apps/tables/t1");
  TableMappingRules slash("*:/apps/", 8);
  // Only the first two characters of "t1xyz" are used, and a path that already ends in a slash
  // gets no second one.
  ASSERT_TRUE(slash.MapDefault("t1xyz", 2, &mapped));
  EXPECT_EQ(mapped, "/apps/t1");
  TableMappingRules none("ns1:/a", 6);
  EXPECT_FALSE(none.MapDefault("t1", 2, &mapped));
  // A star with no path after the colon does not count as a default, so mapping fails just as with
  // no star at all.
  TableMappingRules empty_default("*:", 2);
  EXPECT_FALSE(empty_default.hasDefault());
  EXPECT_FALSE(empty_default.MapDefault("t1", 2, &mapped));
  TableMappingRules all("ns1:/ns1/path,*:/apps/tables,ns:a:b,:empty,bare",
                        std::strlen("ns1:/ns1/path,*:/apps/tables,ns:a:b,:empty,bare"));
  // Of the five entries, * becomes the default, "ns:a:b" is dropped for its second colon and
  // ":empty" for its missing name. A bare name is kept as a rule without a path.
  ASSERT_EQ(all.rules().size(), 2u);  // ns1 and bare
  EXPECT_EQ(all.rules()[1].name, "bare");
  EXPECT_FALSE(all.rules()[1].has_path);
}

}  // namespace
}  // namespace tesk
