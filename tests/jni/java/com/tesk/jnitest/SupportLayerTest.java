package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.bytes;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.JNIBlockLocation;
import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.JNIFileTierStatus;
import com.tesk.fs.jni.JNIFsStatus;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.kvstore.KvStoreClient;

// The support layer as the natives use it: the result objects of the
// tiering, status and block natives with the JNI layer's DEBUG trace (set
// by the key-value client's log level, as a user sets it), fid paths, and
// the tracker record of a class that lacks a member. (Its records and
// writers without a native that reaches them whole are a unit test:
// tests/jni/routines.)
public final class SupportLayerTest {
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    Check.isTrue(FileHooks.startCluster() > 0, "cluster started");
    client = FileHooks.openClient(tc, "text", new FennClientInitParams());
    Check.equal(0, FileHooks.cWrite("/sl.dat", new byte[100000]), "file");

    resultObjects();
    fidPaths();
    trackerRecord();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("SupportLayerTest");
  }

  static void resultObjects() {
    AdminHooks.useTierGateway(1);
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    JNIFileTierStatus tier = tc.tierOp(client, 0, "/sl.dat", false, false, 0, 0, 0,
        new ResultHolder(), null);
    JNIFsStatus fs = tc.getStatus(client);
    JNIBlockLocation[] blocks = tc.getBlockInfo(client, "/sl.dat", 0, 100000, false, false, true,
        new ResultHolder());
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.isTrue(tier != null && fs != null && blocks != null && blocks.length > 0,
        "the three result objects");
    JNIBlockLocation block = blocks[0];
    String range = " offset = " + block.offset + " len = " + block.length;

    String[] lines = {
        " -- Enter createFileTierStatus -- gw: " + tier.gw,
        "createFileTierStatus: tops: " + tier.tops + ", gw: " + tier.gw + ", msg: " + tier.msg
            + ", ",
        "completedFids: " + tier.completedFids + ", failedFids: " + tier.failedFids
            + ", totalFids: " + tier.totalFids + ", ",
        String.format("shaHigh: 0x%x, shaLow: 0x%x, uniq: 0x%x", tier.shaHigh, tier.shaLow,
            tier.uniq),
        " -- Exit createFileTierStatus -- gw: " + tier.gw,
        " -- Enter createJNIFsStatus -- ",
        " -- Exit createJNIFsStatus -- ",
        "createJNIBlockLocation: numHosts = " + block.hosts.length + range,
        "createJNIBlockLocation: Name/Host = " + block.names[0] + ", Host = " + block.hosts[0]
            + "," + range.replace(" len", ", len") + ", Host# 0",
        "createJNIBlockLocation: new objected created, numHosts = " + block.hosts.length + range};
    for (String line : lines) Check.isTrue(trace.contains(line), "trace line " + line);

    Check.equal(12, tier.tops, "tier status of a queued transfer");
    Check.equal("File transfer request queued.", tier.msg, "its text");
    Check.equal(fs.capacity - fs.used, fs.remaining, "remaining of capacity and used");
    Check.isTrue(block.names[0].matches(java.util.regex.Pattern.quote(block.hosts[0]) + ":\\d+"),
        "block name of host and port: " + block.names[0]);
    Check.equal(3001, block.cid, "block cid");

    // Below DEBUG nothing of it is traced.
    TestHooks.startCapture(2);
    tc.getStatus(client);
    Check.isTrue(!TestHooks.endCapture().contains("createJNIFsStatus"), "quiet below DEBUG");
  }

  // A directory path of the form "/.tesk::fid::<cid>.<cinum>.<uniq>" names
  // that fid; a short one names nothing.
  static void fidPaths() {
    Check.equal(0, FileHooks.cMkdir("/sld"), "directory");
    Check.equal(0, FileHooks.cWrite("/sld/in.dat", new byte[3]), "file in it");
    ResultHolder result = new ResultHolder();
    JNIFileStatus dir = tc.getattr(client, "/sld", false, null, result, null);
    Check.isTrue(dir != null, "status, error " + result.error);
    String byFid = "/.tesk::fid::" + (dir.cid & 0xffffffffL) + "." + (dir.cinum & 0xffffffffL)
        + "." + (dir.uniq & 0xffffffffL);
    JNIFileStatus[] listed = tc.readdirplus(client, byFid, false, false, false, null, result,
        null);
    Check.isTrue(listed != null && listed.length == 1, "listing by fid path, error " + result.error);
    Check.isTrue(listed[0].path.endsWith("in.dat"), "the directory's entry: " + listed[0].path);
    ResultHolder shortPath = new ResultHolder();
    Check.equal(null, tc.readdirplus(client, "/.tesk::fid::3001.16", false, false, false, null,
        shortPath, null), "a short fid path is a path, of nothing");
    Check.equal(2, shortPath.error, "its error");
  }

  // The first tracker object decides the tracker record: a class without
  // "jniPtr" is refused, and so is every tracker after it.
  static void trackerRecord() {
    Check.equal(0, TableHooks.makeTable(client, "/jt_support", new String[] {"cf"}, null, false),
        "table made");
    long table = TableHooks.openTable(client, "/jt_support");
    Check.isTrue(table != 0, "table opened");
    Object[] trackers = {new TrackerWithoutPtr(), new TrackerWithoutPtr(),
        new com.tesk.fs.jni.TeskIndexSyncStateTracker()};
    for (Object tracker : trackers) {
      Check.equal(1, TeskTableTools.CreateJNISyncStateTracker(client, table, tracker,
          new Object[] {bytes("a")}, new Object[] {bytes("b")}, 1),
          "a tracker refused: " + tracker.getClass().getSimpleName());
    }
    TableHooks.closeTable(client, table);
  }
}
