package com.tesk.jnitest;

import com.tesk.fs.jni.JNIBlockLocation;
import com.tesk.fs.jni.JNIFileTierStatus;
import com.tesk.fs.jni.JNIFsStatus;
import com.tesk.fs.jni.TeskUserInfo;
import java.util.Arrays;

// Records of the support layer built once from the Java classes, the
// result writer, the result objects with their DEBUG trace, and the file-id
// object reader.
public final class SupportLayerTest {
  static final String[] DEBUG_LINES = {
      " -- Enter createFileTierStatus -- gw: gw-7",
      "createFileTierStatus: tops: 3, gw: gw-7, msg: all done, ",
      "completedFids: 5, failedFids: 1, totalFids: 6, ",
      "shaHigh: 0x8000000000000001, shaLow: 0xfffffffffffffffe, uniq: 0x10000000000",
      " -- Exit createFileTierStatus -- gw: gw-7",
      " -- Enter createJNIFsStatus -- ",
      " -- Exit createJNIFsStatus -- ",
      "createJNIBlockLocation: numHosts = 2 offset = 0 len = 65536",
      "createJNIBlockLocation: Name/Host = a:5660, Host = a, offset = 0, len = 65536, Host# 0",
      "createJNIBlockLocation: Name/Host = b:5661, Host = b, offset = 0, len = 65536, Host# 1",
      "createJNIBlockLocation: new objected created, numHosts = 2 offset = 0 len = 65536"};

  static JNIFileTierStatus tierStatus() {
    return (JNIFileTierStatus) TestHooks.makeTierStatus(3, "gw-7", 0x8000000000000001L, -2L,
        1L << 40, "all done", 5, 1, 6, 9);
  }

  static void resultObjects() {
    TestHooks.traceJniDebug(true);
    TestHooks.startCapture(2);
    JNIFileTierStatus tier = tierStatus();
    JNIFsStatus fs = (JNIFsStatus) TestHooks.makeFsStatus(100, 40);
    JNIBlockLocation block = (JNIBlockLocation) TestHooks.makeBlockLocation();
    String trace = TestHooks.endCapture();
    TestHooks.traceJniDebug(false);
    for (String line : DEBUG_LINES) Check.isTrue(trace.contains(line), "trace line " + line);

    Check.equal("[3, gw-7, all done, 5, 1, 6, 9]", Arrays.toString(new Object[] {tier.tops,
        tier.gw, tier.msg, tier.completedFids, tier.failedFids, tier.totalFids, tier.last}),
        "tier status");
    Check.equal("[-9223372036854775807, -2, 1099511627776]", Arrays.toString(new long[] {
        tier.shaHigh, tier.shaLow, tier.uniq}), "64-bit tier status values");
    JNIFileTierStatus bare = (JNIFileTierStatus) TestHooks.makeTierStatus(0, null, 0, 0, 0, null,
        0, 0, 0, 0);
    Check.isTrue(bare.gw == null && bare.msg == null, "absent gateway and message stay null");
    Check.equal(60L, fs.remaining, "remaining of 100 and 40");
    Check.equal("[a:5660, b:5661]", Check.show(block.names), "block names");
    Check.equal("[a, b]", Check.show(block.hosts), "block hosts");
    Check.equal(2049, block.cid, "block cid");

    // Below DEBUG nothing is traced.
    TestHooks.startCapture(2);
    tierStatus();
    Check.isTrue(!TestHooks.endCapture().contains("createFileTierStatus"), "quiet below DEBUG");
  }

  static void fidObjects() {
    Check.equal("[1099511627781, 4294967295, 2147483648, 16]",
        Arrays.toString(TestHooks.readFidObject(new FidObject(-1, 0x80000000, 16,
            (1L << 40) + 5))), "ids read unsigned, offset 64 bits");
    Check.equal("[-1, 7, 7, 7]", Arrays.toString(TestHooks.readFidObject(null)),
        "null object: offset -1, the rest untouched");
  }

  public static void main(String[] args) {
    ResultHolder result = new ResultHolder();
    TeskUserInfo user = new TeskUserInfo("alice", "alice@REALM", false);
    Check.equal(null, TestHooks.checkSupportLayer(result, user), "support layer");
    Check.equal(136, result.error, "last error written as its absolute value");
    Check.equal(7, result.securityPolicyId, "policy id");
    Check.equal("/rest/of/path", result.trailpath, "trail path of 136");
    Check.equal("2049.16.4294967295", result.fid, "fid text");
    resultObjects();
    fidObjects();
    Check.equal(null, TestHooks.checkRowRecords(new GetRow(), new PutRow(), new TrackerWithoutPtr()),
        "row records");
    Check.done("SupportLayerTest");
  }
}
