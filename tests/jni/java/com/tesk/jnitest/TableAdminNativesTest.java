package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskTableTools;

// Table creation, opening, attributes, statistics, tablets, column
// families, regions, replicas and upstreams from Java against the
// simulated table server. Replies are read, and inputs made, by Debian's
// protoc from the table schema.
public final class TableAdminNativesTest {
  static final int TABLE_SERVER = 35;
  static final int STREAM_SERVER = 37;
  static final int TABLET_STAT = 7;
  static final int TABLET_LOOKUP = 21;
  static final int ATTR_MODIFY = 23;
  static final int REPLICA_ADD_WITH_COPY = 66;
  static final int REPLICA_REMOVE = 62;
  static final int REPLICA_LIST = 64;
  static final int LOG_COMPACTION = 7;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cMkdir("/ta"), "directory");
    Check.equal(0, FileHooks.cWrite("/ta/plain", new byte[] {1}), "a plain file");

    creation();
    opening();
    attributes();
    families();
    statistics();
    tablets();
    regions();
    replicasAndUpstreams();
    logCompaction();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableAdminNativesTest");
  }

  static byte[] encode(String type, String text) throws Exception {
    return AdminHooks.encode("dbserver.proto", "tesk.fs." + type, text);
  }

  static String decode(String type, byte[] message) throws Exception {
    Check.isTrue(message != null, type + " reply");
    return AdminHooks.decode("dbserver.proto", "tesk.fs." + type, message);
  }

  static byte[] key(String text) { return text.getBytes(java.nio.charset.StandardCharsets.UTF_8); }

  static byte[][] splits(String... keys) {
    byte[][] out = new byte[keys.length][];
    for (int i = 0; i < keys.length; ++i) out[i] = key(keys[i]);
    return out;
  }

  static String make(String path, byte[][] splitKeys, boolean wantServer, ResultHolder r)
      throws Exception {
    return tc.createtable(client, path, null, new byte[0], new byte[0], 0644, splitKeys,
        wantServer, -1, r, null);
  }

  static void creation() throws Exception {
    ResultHolder r = new ResultHolder();
    String server = make("/ta/t", splits("m"), true, r);
    Check.equal(0, r.error, "made");
    Check.isTrue(server != null && server.startsWith("fs2.sim:"), "its server: " + server);
    ResultHolder quiet = new ResultHolder();
    Check.equal(null, make("/ta/t2", null, false, quiet), "no server asked");
    Check.equal(0, quiet.error, "nothing written");
    ResultHolder again = new ResultHolder();
    Check.equal(null, make("/ta/t", null, false, again), "a taken name");
    Check.equal(17, again.error, "its error");

    Object[][] refused = {
        // path, attributes, split keys
        {null, new byte[0], null},
        {"/ta/bad", new byte[] {(byte) 0xff}, null},
        {"/ta/bad", new byte[0], new byte[][] {key("a"), null}},
    };
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      Check.equal(null, tc.createtable(client, (String) c[0], null, (byte[]) c[1], new byte[0],
          0644, (byte[][]) c[2], true, -1, b, null), "refused");
      Check.equal(22, b.error, "refused " + c[0]);
    }
    Check.equal(2L, FileHooks.cStat("/ta/bad")[0], "nothing made");

    // A named owner makes the table with its own credentials: the client's
    // own user may, a user the client may not act for is refused and
    // nothing is made.
    Object[][] owners = {{System.getProperty("user.name"), 0}, {"nobody", 13}};
    for (Object[] c : owners) {
      ResultHolder o = new ResultHolder();
      String path = "/ta/owned-" + c[0];
      tc.createtable(client, path, (String) c[0], new byte[0], new byte[0], 0644, null, false,
          -1, o, null);
      Check.equal((int) (Integer) c[1], o.error, "owner " + c[0]);
      Check.equal((Integer) c[1] == 0 ? 0L : 2L, FileHooks.cStat(path)[0], "made for " + c[0]);
    }
  }

  static void opening() throws Exception {
    ResultHolder r = new ResultHolder();
    long table = tc.opentable(client, "/ta/t", r, null);
    Check.isTrue(table != 0, "opened, error " + r.error);
    ResultHolder family = new ResultHolder();
    tc.createcolumnfamily(client, "/ta/t", "cf", encode("ColumnFamilyAttr", ""), family, null);
    Check.equal(0, family.error, "family made");
    ResultHolder id = new ResultHolder();
    Check.isTrue(TeskTableTools.GetColumnFamilyId(client, table, "cf", id) > 0,
        "the table tools take the handle, error " + id.error);
    Check.equal(0, tc.closeFile(client, table, true), "closed");
    Check.equal(9, tc.closeFile(client, table, true), "a handle closed before");

    ResultHolder plain = new ResultHolder();
    Check.equal(0L, tc.opentable(client, "/ta/plain", plain, null), "not a table");
    Check.equal(22, plain.error, "its error");
    ResultHolder none = new ResultHolder();
    Check.equal(0L, tc.opentable(client, "/ta/none", none, null), "no such table");
    Check.equal(2, none.error, "its error");
    Check.equal(0, FileHooks.makeLink("fartable", "/tesk/far.cluster/t"), "link");
    ResultHolder far = new ResultHolder();
    Check.equal(0L, tc.opentable(client, "/fartable", far, null), "another cluster");
    Check.equal(136, far.error, "its error");
    Check.equal("/tesk/far.cluster/t", far.trailpath, "its trail");

    long byFid = tc.opentablewithfid(client, AdminHooks.fidOf("/ta/t"), new ResultHolder(), null);
    Check.isTrue(byFid != 0, "opened by fid");
    Check.equal(0, tc.closeFile(client, byFid, false), "closed");
    for (String text : new String[] {"1.2", "a.b.c", null}) {
      ResultHolder bad = new ResultHolder();
      Check.equal(0L, tc.opentablewithfid(client, text, bad, null), "fid " + text);
      Check.equal(22, bad.error, "fid " + text + "'s error");
    }
  }

  static void attributes() throws Exception {
    ResultHolder r = new ResultHolder();
    String schema = decode("GetTableSchemaResponse", tc.gettableattr(client, "/ta/t", r, null));
    Check.isTrue(schema.contains("attr {"), "the attributes: " + schema);
    Check.equal("isjson: false hassecondaryindex: false istolvan: false isolt: false",
        decode("OpenBasicAttrs", tc.gettablebasicattrs(client, "/ta/t", r, null)),
        "a plain table's open attributes");
    Check.equal(0, r.error, "no error");

    int modifies = FileHooks.requests(TABLE_SERVER, ATTR_MODIFY);
    ResultHolder m = new ResultHolder();
    tc.modifytableattr(client, "/ta/t", encode("TableAttr", "bulkload: true"),
        encode("TableAces", ""), false, 0, m, null);
    Check.equal(0, m.error, "modified");
    String sent = decode("AttrModifyRequest", AdminHooks.lastRequest(TABLE_SERVER, ATTR_MODIFY));
    Check.isTrue(sent.contains("attr { bulkload: true }"), "the attributes sent: " + sent);
    Check.isTrue(!sent.contains("flag5") && !sent.contains("policyop"),
        "no request flag and no policy operation: " + sent);
    tc.modifytableattr(client, "/ta/t", encode("TableAttr", ""), encode("TableAces", ""), true,
        2, new ResultHolder(), null);
    sent = decode("AttrModifyRequest", AdminHooks.lastRequest(TABLE_SERVER, ATTR_MODIFY));
    Check.isTrue(sent.contains("flag5: true") && sent.contains("policyop: SPOP_SET"),
        "flag and operation: " + sent);
    modifies += 2;

    Object[][] refused = {{"/ta/t", null, new byte[0]}, {"/ta/t", new byte[] {(byte) 0xff},
        new byte[0]}, {"/ta/t", new byte[0], new byte[] {(byte) 0xff}}, {null, new byte[0],
        new byte[0]}};
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      tc.modifytableattr(client, (String) c[0], (byte[]) c[1], (byte[]) c[2], false, 0, b, null);
      Check.equal(22, b.error, "refused modify");
    }
    Check.equal(modifies, FileHooks.requests(TABLE_SERVER, ATTR_MODIFY), "no refused one sent");
  }

  static void families() throws Exception {
    ResultHolder r = new ResultHolder();
    tc.createcolumnfamily(client, "/ta/t", "cg", encode("ColumnFamilyAttr",
        "schfamily { maxversions: 3 }"), r, null);
    Check.equal(0, r.error, "second family");
    String listed = decode("ColumnFamilyScanResponse",
        tc.listcolumnfamily(client, "/ta/t", true, false, r, null));
    Check.isTrue(listed.contains("name: \"cf\"") && listed.contains("name: \"cg\""),
        "both families: " + listed);
    Check.isTrue(listed.contains("tablefid {"), "the table's fid is always set");
    String held = decode("ColumnFamilyScanResponse",
        tc.listcolumnfamily(client, "/ta/t", false, false, r, null));
    Check.isTrue(held.contains("name: \"cg\""), "the schema read again: " + held);

    tc.modifycolumnfamily(client, "/ta/t", "cg", encode("ColumnFamilyAttr",
        "schfamily { maxversions: 5 }"), 0, r, null);
    Check.equal(0, r.error, "modified");
    Check.isTrue(decode("ColumnFamilyScanResponse", tc.listcolumnfamily(client, "/ta/t", true,
        false, r, null)).contains("maxversions: 5"), "the new setting");
    tc.deletecolumnfamily(client, "/ta/t", "cg", r, null);
    Check.equal(0, r.error, "removed");
    Check.isTrue(!decode("ColumnFamilyScanResponse", tc.listcolumnfamily(client, "/ta/t", true,
        false, r, null)).contains("\"cg\""), "gone");

    ResultHolder unknown = new ResultHolder();
    tc.deletecolumnfamily(client, "/ta/t", "nope", unknown, null);
    Check.isTrue(unknown.error != 0, "an unknown family");
    ResultHolder bad = new ResultHolder();
    tc.createcolumnfamily(client, "/ta/t", "ch", new byte[] {(byte) 0xff}, bad, null);
    Check.equal(22, bad.error, "attributes that do not parse");
    ResultHolder noAttr = new ResultHolder();
    tc.modifycolumnfamily(client, "/ta/t", "cf", null, 0, noAttr, null);
    Check.equal(22, noAttr.error, "no attributes");
    ResultHolder noName = new ResultHolder();
    tc.deletecolumnfamily(client, "/ta/t", null, noName, null);
    Check.equal(22, noName.error, "no family name");
  }

  static long field(String decoded, String name) {
    java.util.regex.Matcher m =
        java.util.regex.Pattern.compile(name + ": (\\d+)").matcher(decoded);
    return m.find() ? Long.parseLong(m.group(1)) : 0;
  }

  // Ten tablets split at "1".."9" holding 1000 rows; the statistics the
  // client holds are refreshed with the schema.
  static void statistics() throws Exception {
    ResultHolder r = new ResultHolder();
    make("/ta/big", splits("1", "2", "3", "4", "5", "6", "7", "8", "9"), false, r);
    tc.createcolumnfamily(client, "/ta/big", "cf", encode("ColumnFamilyAttr", ""), r, null);
    Check.isTrue(TableHooks.cPutRows("/ta/big", 1000, 70) > 0, "rows written");
    Check.isTrue(tc.listcolumnfamily(client, "/ta/big", false, false, r, null) != null,
        "schema read again");
    String whole = decode("TableBasicStats", tc.gettablestats(client, "/ta/big", null, r, null));
    Check.equal(1000L, field(whole, "numrows"), "rows: " + whole);
    Check.equal(10L, field(whole, "numtablets"), "tablets");
    long size = field(whole, "totalsize");
    Check.isTrue(size > 0, "size");

    int lookups = FileHooks.requests(TABLE_SERVER, TABLET_LOOKUP);
    Check.equal(whole, decode("TableBasicStats",
        tc.getscanrangestats(client, "/ta/big", null, new byte[0], new byte[0], r, null)),
        "open keys: the table's statistics");
    Check.equal(lookups, FileHooks.requests(TABLE_SERVER, TABLET_LOOKUP), "no tablet lookup");
    String range = decode("TableBasicStats",
        tc.getscanrangestats(client, "/ta/big", null, key("3"), key("5"), r, null));
    Check.equal(300L, field(range, "numrows"), "three tenths of the rows: " + range);
    Check.equal(3 * size / 10, field(range, "totalsize"), "and of the bytes");
    Check.equal(3L, field(range, "numtablets"), "three tablets");

    // Another table's fid as the index: its statistics, not the path's.
    String other = decode("TableBasicStats",
        tc.gettablestats(client, "/ta/big", AdminHooks.fidOf("/ta/t2"), r, null));
    Check.equal(0L, field(other, "numrows"), "the table of the fid: " + other);
    ResultHolder badFid = new ResultHolder();
    Check.equal(null, tc.gettablestats(client, "/ta/big", "x", badFid, null), "a bad fid");
    Check.equal(22, badFid.error, "its error");
    ResultHolder noPath = new ResultHolder();
    Check.equal(null, tc.getscanrangestats(client, null, null, new byte[0], new byte[0], noPath,
        null), "no path");
    Check.equal(22, noPath.error, "its error");
    ResultHolder noKey = new ResultHolder();
    Check.equal(null, tc.getscanrangestats(client, "/ta/big", null, null, new byte[0], noKey,
        null), "no start key");
    Check.equal(22, noKey.error, "its error");
  }

  static int count(String decoded, String what) {
    int n = 0;
    for (int i = decoded.indexOf(what); i >= 0; i = decoded.indexOf(what, i + 1)) ++n;
    return n;
  }

  static void tablets() throws Exception {
    ResultHolder r = new ResultHolder();
    String all = decode("TabletLookupResponse",
        tc.gettablets(client, "/ta/big", new byte[0], new byte[0], false, false, r, null));
    Check.equal(10, count(all, "tablets {"), "every tablet: " + all);

    // Space usage for the tablets up to the end key, one statistics call
    // each.
    int stats = FileHooks.requests(TABLE_SERVER, TABLET_STAT);
    String some = decode("TabletLookupResponse",
        tc.gettablets(client, "/ta/big", new byte[0], key("1"), true, false, r, null));
    Check.equal(2, count(some, "spaceusage {"), "the first two tablets: " + some);
    Check.equal(stats + 2, FileHooks.requests(TABLE_SERVER, TABLET_STAT), "two statistics calls");

    // From the full map: every tablet from the start key, usage from the
    // table's statistics.
    String mapped = decode("TabletLookupResponse",
        tc.gettablets(client, "/ta/big", key("7"), new byte[0], true, true, r, null));
    Check.equal(3, count(mapped, "tablets {"), "from 7 to the end: " + mapped);
    Check.equal(3, count(mapped, "spaceusage {"), "each with usage");
    Check.equal(stats + 2, FileHooks.requests(TABLE_SERVER, TABLET_STAT), "no statistics call");

    // Keys are bytes: an end key with a zero byte still reaches the
    // tablet that starts below it.
    make("/ta/bin", new byte[][] {{'a', 0, 'b'}}, false, r);
    String binary = decode("TabletLookupResponse", tc.gettablets(client, "/ta/bin",
        new byte[0], new byte[] {'a', 0, 'c'}, true, false, r, null));
    Check.equal(2, count(binary, "spaceusage {"), "both tablets: " + binary);

    String byFid = decode("TabletLookupResponse", tc.gettabletswithfid(client,
        AdminHooks.fidOf("/ta/big"), new byte[0], new byte[0], false, false, r, null));
    Check.equal(10, count(byFid, "tablets {"), "by fid");
    int lookups = FileHooks.requests(TABLE_SERVER, TABLET_LOOKUP);
    ResultHolder bad = new ResultHolder();
    Check.equal(null, tc.gettabletswithfid(client, "1.2", new byte[0], new byte[0], false, false,
        bad, null), "two numbers");
    Check.equal(22, bad.error, "its error");
    ResultHolder noKey = new ResultHolder();
    Check.equal(null, tc.gettablets(client, "/ta/big", new byte[0], null, false, false, noKey,
        null), "no end key");
    Check.equal(22, noKey.error, "its error");
    Check.equal(lookups, FileHooks.requests(TABLE_SERVER, TABLET_LOOKUP), "nothing sent");
  }

  static String firstTablet(String path) throws Exception {
    String listed = decode("TabletLookupResponse",
        tc.gettablets(client, path, new byte[0], new byte[0], false, false, new ResultHolder(),
            null));
    java.util.regex.Matcher m = java.util.regex.Pattern.compile(
        "fid \\{ cid: (\\d+) cinum: (\\d+) uniq: (\\d+) \\}").matcher(listed);
    Check.isTrue(m.find(), "a tablet fid in " + listed);
    return m.group(1) + "." + m.group(2) + "." + m.group(3);
  }

  static void regions() throws Exception {
    String tablet = firstTablet("/ta/big");
    ResultHolder r = new ResultHolder();
    String stat = decode("TabletStatResponse", tc.tabletstat(client, tablet, r));
    Check.isTrue(stat.startsWith("status: 0"), "tablet statistics: " + stat);
    tc.packtableregion(client, tablet, 1, r);
    Check.equal(0, r.error, "compacted");
    tc.splittableregion(client, tablet, true, r);
    Check.equal(0, r.error, "split (or too small, which counts as done)");

    int stats = FileHooks.requests(TABLE_SERVER, TABLET_STAT);
    for (String text : new String[] {"", null, "1.2"}) {
      ResultHolder[] results = {new ResultHolder(), new ResultHolder(), new ResultHolder(),
          new ResultHolder()};
      tc.tabletstat(client, text, results[0]);
      tc.splittableregion(client, text, false, results[1]);
      tc.mergetableregion(client, text, results[2]);
      tc.packtableregion(client, text, 1, results[3]);
      for (ResultHolder b : results) Check.equal(22, b.error, "fid '" + text + "'");
    }
    Check.equal(stats, FileHooks.requests(TABLE_SERVER, TABLET_STAT), "nothing sent");
  }

  static void replicasAndUpstreams() throws Exception {
    byte[] desc = encode("TableReplicaDesc", "clustername: \"jni.open\" tablepath: \"/ta/t2\"");
    ResultHolder r = new ResultHolder();
    Check.equal(2, tc.addtablereplica(client, "/ta/t", desc, null, r, null),
        "a replica: the reply's copy status (supported, not enabled)");
    Check.equal(0, r.error, "added");
    // The status of the kind the description names.
    Object[][] kinds = {{"ChangeLog", 3}, {"teskdb.si", 2}};
    for (Object[] k : kinds) {
      ResultHolder kind = new ResultHolder();
      Check.equal(k[1], tc.addtablereplica(client, "/ta/t", encode("TableReplicaDesc",
          "clustername: \"jni.open\" tablepath: \"/ta/" + k[0] + "\" replicatypename: \""
          + k[0] + "\""), null, kind, null), k[0] + "'s status (enabled)");
      Check.equal(0, kind.error, k[0] + " added");
    }
    String listed = decode("TableReplicaListResponse",
        tc.listtablereplicas(client, "/ta/t", false, false, false, false, false, r, null));
    Check.isTrue(listed.contains("tablepath: \"/ta/t2\""), "listed: " + listed);
    String sent = decode("TableReplicaListRequest",
        AdminHooks.lastRequest(TABLE_SERVER, REPLICA_LIST));
    Check.isTrue(sent.contains("getsindexes: false") && sent.contains("listflag: false")
        && sent.contains("listflag2: false") && sent.contains("sindexversion: v6dot1")
        && !sent.contains("wantstats"), "the request's flags: " + sent);
    tc.edittablereplica(client, "/ta/t", "jni.open", "/ta/t2", "", false,
        encode("TableReplicaDesc", "paused: true"), r, null);
    Check.equal(0, r.error, "edited");
    ResultHolder noTopic = new ResultHolder();
    tc.edittablereplica(client, "/ta/t", "jni.open", "/ta/t2", null, false, desc, noTopic, null);
    Check.equal(22, noTopic.error, "no topic");
    tc.removetablereplica(client, "/ta/t", desc, r, null);
    Check.equal(0, r.error, "removed");
    Check.isTrue(!decode("TableReplicaListResponse", tc.listtablereplicas(client, "/ta/t",
        false, false, false, false, false, r, null)).contains("/ta/t2"), "gone");

    ResultHolder after = new ResultHolder();
    Check.equal(0, tc.addtablereplica(client, "/ta/t", new byte[] {(byte) 0xff}, null, after,
        null), "an argument error: 0");
    Check.equal(22, after.error, "its error");
    int removes = FileHooks.requests(TABLE_SERVER, REPLICA_REMOVE);
    ResultHolder bad = new ResultHolder();
    tc.removetablereplica(client, "/ta/t", new byte[] {(byte) 0xff}, bad, null);
    Check.equal(22, bad.error, "a description that does not parse");
    Check.equal(removes, FileHooks.requests(TABLE_SERVER, REPLICA_REMOVE), "nothing sent");

    byte[] up = encode("TableUpstreamDesc", "clustername: \"jni.open\" tablepath: \"/ta/t2\"");
    tc.addtableupstream(client, "/ta/t", up, r, null);
    Check.equal(0, r.error, "upstream added");
    Check.isTrue(decode("TableUpstreamListResponse", tc.listtableupstreams(client, "/ta/t", r,
        null)).contains("tablepath: \"/ta/t2\""), "listed");
    tc.removetableupstream(client, "/ta/t", up, r, null);
    Check.equal(0, r.error, "upstream removed");
    ResultHolder plain = new ResultHolder();
    Check.equal(null, tc.listtableupstreams(client, "/ta/plain", plain, null), "not a table");
    Check.equal(22, plain.error, "its error");
  }

  // Log compaction of a stream table is its log-compaction replica, added
  // or removed; the table server never receives the setting.
  static void logCompaction() throws Exception {
    ResultHolder r = new ResultHolder();
    make("/ta/stream", null, false, r);
    // A stream table (with its family "default").
    AdminHooks.markStream("/ta/stream");
    r = new ResultHolder();
    int events = FileHooks.requests(STREAM_SERVER, LOG_COMPACTION);
    tc.modifytableattr(client, "/ta/stream", encode("TableAttr",
        "tolvanattr { compaction: CompactionEnable }"), encode("TableAces", ""), false, 0, r,
        null);
    Check.equal(0, r.error, "enabled");
    Check.equal(events + 1, FileHooks.requests(STREAM_SERVER, LOG_COMPACTION), "event sent");
    // Not replicating yet: added with its copy.
    String added = decode("TableReplicaAddRequest", AdminHooks.lastRequest(TABLE_SERVER,
        REPLICA_ADD_WITH_COPY));
    Check.isTrue(added.contains("replicatypename: \"lcindex\"")
        && added.contains("replicastate: REPLICA_STATE_WAIT_TILL_BULKLOAD")
        && added.contains("throttle: true") && added.contains("columns { familyid:")
        && added.contains("autosetupinfo {"),
        "the log-compaction replica, with an empty auto-setup record: " + added);
    String modified = decode("AttrModifyRequest", AdminHooks.lastRequest(TABLE_SERVER,
        ATTR_MODIFY));
    Check.isTrue(modified.contains("tolvanattr {") && !modified.contains("compaction"),
        "the setting is taken out: " + modified);

    tc.modifytableattr(client, "/ta/stream", encode("TableAttr",
        "tolvanattr { compaction: CompactionDisable }"), encode("TableAces", ""), false, 0,
        r = new ResultHolder(), null);
    Check.equal(0, r.error, "disabled");
    Check.isTrue(decode("TableReplicaRemoveRequest", AdminHooks.lastRequest(TABLE_SERVER,
        REPLICA_REMOVE)).contains("replicatypename: \"lcindex\""), "the replica removed");
  }
}
