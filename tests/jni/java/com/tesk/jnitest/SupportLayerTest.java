package com.tesk.jnitest;

import com.tesk.fs.jni.JNIBlockLocation;
import com.tesk.fs.jni.JNIFsStatus;
import com.tesk.fs.jni.TeskUserInfo;

// Records of the support layer built once from the Java classes, and the
// result writer.
public final class SupportLayerTest {
  public static void main(String[] args) {
    ResultHolder result = new ResultHolder();
    TeskUserInfo user = new TeskUserInfo("alice", "alice@REALM", false);
    Check.equal(null, TestHooks.checkSupportLayer(result, user), "support layer");
    Check.equal(136, result.error, "last error written as its absolute value");
    Check.equal(7, result.securityPolicyId, "policy id");
    Check.equal("/rest/of/path", result.trailpath, "trail path of 136");
    Check.equal("2049.16.4294967295", result.fid, "fid text");
    JNIFsStatus fs = (JNIFsStatus) TestHooks.makeFsStatus(100, 40);
    Check.equal(60L, fs.remaining, "remaining of 100 and 40");
    JNIBlockLocation block = (JNIBlockLocation) TestHooks.makeBlockLocation();
    Check.equal("[a:5660, b:5661]", Check.show(block.names), "block names");
    Check.equal("[a, b]", Check.show(block.hosts), "block hosts");
    Check.equal(2049, block.cid, "block cid");
    Check.equal(null, TestHooks.checkRowRecords(new GetRow(), new PutRow(), new TrackerWithoutPtr()),
        "row records");
    Check.done("SupportLayerTest");
  }
}
