package com.tesk.jnitest;

import com.tesk.fs.jni.JNIFileTierStatus;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;

// Key-value store reads, volume mounts, tier tasks, bucket removal and the
// process identity from Java against the simulated cluster. Replies are
// read by Debian's protoc; inputs are encoded by it.
public final class StoreVolumeNativesTest {
  static final int FILE_SERVER = 28;
  static final int KV_LOOKUP = 34;
  static final int KV_SCAN = 35;
  static final int VOL_MOUNT = 85;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cMkdir("/kv"), "directory");
    Check.equal(0, AdminHooks.makeKvStore("/kv/store", 7), "store");

    lookups();
    scans();
    staleFidScans();
    batches();
    mounts();
    tierTasks();
    bucketRemoval();
    spoofedUser();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("StoreVolumeNativesTest");
  }

  static byte[] key(int n) throws Exception {
    return AdminHooks.encode("fileserver.proto", "tesk.fs.KvStoreKey",
        "keytype: UintKey uintkey: " + n);
  }

  static String decode(String type, byte[] message) throws Exception {
    return AdminHooks.decode("fileserver.proto", "tesk.fs." + type, message);
  }

  // The unsigned keys of a KvList or a scan reply, in order.
  static String keys(String decoded) {
    StringBuilder out = new StringBuilder();
    java.util.regex.Matcher m = java.util.regex.Pattern.compile("uintkey: (\\d+)").matcher(decoded);
    while (m.find()) out.append(out.length() > 0 ? "," : "").append(m.group(1));
    return out.toString();
  }

  static void lookups() throws Exception {
    ResultHolder r = new ResultHolder();
    byte[] reply = tc.lookupkv(client, "/kv/store", key(3), r);
    Check.isTrue(reply != null, "value of 3, error " + r.error);
    Check.equal("status: 0 value: \"value3\"", decode("KvstoreLookupResponse", reply), "reply");

    ResultHolder missing = new ResultHolder();
    Check.equal(null, tc.lookupkv(client, "/kv/store", key(42), missing), "no such key");
    Check.equal(2, missing.error, "the reply's status");

    Object[][] refused = {{null, key(3)}, {"", key(3)}, {"/kv/store", null},
        {"/kv/store", new byte[] {(byte) 0xff}}};
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      Check.equal(null, tc.lookupkv(client, (String) c[0], (byte[]) c[1], b), "refused");
      Check.equal(22, b.error, "refused: " + c[0]);
    }

    // A path that leaves the cluster: 136 with the rest of the path.
    Check.equal(0, FileHooks.makeLink("far", "/tesk/far.cluster/data"), "link");
    ResultHolder far = new ResultHolder();
    Check.equal(null, tc.lookupkv(client, "/far/store", key(3), far), "another cluster");
    Check.equal(136, far.error, "its error");
    Check.equal("/tesk/far.cluster/data/store", far.trailpath, "the trail");
  }

  static void scans() throws Exception {
    AdminHooks.setKvScanPage(2, 1 << 20);
    int before = FileHooks.requests(FILE_SERVER, KV_SCAN);
    ResultHolder r = new ResultHolder();
    byte[] all = tc.scanKV(client, "/kv/store", null, new byte[0], 0, false, r);
    Check.isTrue(all != null, "whole store, error " + r.error);
    Check.equal("1,2,3,4,5,6,7", keys(decode("KvList", all)), "every pair");
    Check.equal(before + 4, FileHooks.requests(FILE_SERVER, KV_SCAN), "four pages of two");

    Check.equal("1,2,3,4,5", keys(decode("KvList",
        tc.scanKV(client, "/kv/store", null, null, 5, false, new ResultHolder()))), "count 5");
    // Only a count above 0 limits the scan.
    ResultHolder unlimited = new ResultHolder();
    byte[] negative = tc.scanKV(client, "/kv/store", null, null, -1, false, unlimited);
    Check.isTrue(negative != null, "count -1, error " + unlimited.error);
    Check.equal("1,2,3,4,5,6,7", keys(decode("KvList", negative)), "count -1");
    Check.equal("2,3,4", keys(decode("KvList",
        tc.scanKV(client, "/kv/store", key(2), key(5), 0, true, new ResultHolder()))), "a range");
    Check.isTrue(decode("KvstoreScanRequest", AdminHooks.lastRequest(FILE_SERVER, KV_SCAN))
        .contains("flag7: true"), "the server flag travels");

    String fidPath = "/.tesk::fid::" + AdminHooks.fidOf("/kv/store");
    Check.equal("1,2,3,4,5,6,7", keys(decode("KvList",
        tc.scanKV(client, fidPath, null, null, 0, false, new ResultHolder()))), "by fid path");

    // A stale answer once: the path is dropped and the scan made again.
    FileHooks.failNext(FILE_SERVER, KV_SCAN, 116, 1);
    ResultHolder stale = new ResultHolder();
    Check.equal("1,2,3,4,5,6,7", keys(decode("KvList",
        tc.scanKV(client, "/kv/store", null, null, 0, false, stale))), "after a stale answer");
    Check.equal(0, stale.error, "no error left");

    ResultHolder none = new ResultHolder();
    Check.equal(null, tc.scanKV(client, null, null, null, 0, false, none), "no path");
    Check.equal(22, none.error, "no path's error");
    ResultHolder missing = new ResultHolder();
    Check.equal(null, tc.scanKV(client, "/kv/none", null, null, 0, false, missing), "no store");
    Check.equal(2, missing.error, "no store's error");
  }

  // A scan by fid path answered 2 or 116 is made once more, not again;
  // only the scan that stays failed writes its failure line. A 116 is
  // first tried again by the call itself, so it takes two such answers to
  // reach the native.
  static void staleFidScans() throws Exception {
    AdminHooks.setKvScanPage(10, 1 << 20);
    String fidPath = "/.tesk::fid::" + AdminHooks.fidOf("/kv/store");
    Object[][] cases = {
        // reply status, answers with it, pairs read (null: failed), requests
        {2, 1, "1,2,3,4,5,6,7", 2},
        {2, 2, null, 2},
        {116, 2, "1,2,3,4,5,6,7", 3},
        {116, 4, null, 4},
    };
    for (Object[] c : cases) {
      int status = (Integer) c[0];
      String what = "status " + status + " answered " + c[1] + " times";
      int before = FileHooks.requests(FILE_SERVER, KV_SCAN);
      FileHooks.failNext(FILE_SERVER, KV_SCAN, status, (Integer) c[1]);
      ResultHolder r = new ResultHolder();
      KvStoreClient.setLogLevel("DEBUG");
      TestHooks.startCapture(2);
      byte[] list = tc.scanKV(client, fidPath, null, null, 0, false, r);
      String trace = TestHooks.endCapture();
      KvStoreClient.setLogLevel("ERROR");
      Check.equal(before + (Integer) c[3], FileHooks.requests(FILE_SERVER, KV_SCAN),
          what + ": requests");
      Check.equal(1, Check.occurrences(trace, " -- Enter JNI scankv -- " + fidPath),
          what + ": enter");
      Check.equal(1, Check.occurrences(trace, " -- Exit JNI kvscan -- " + fidPath),
          what + ": exit");
      int failureLines =
          Check.occurrences(trace, "scanKv failed for kvstore " + fidPath + ", error = ");
      if (c[2] != null) {
        Check.isTrue(list != null, what + ": read, error " + r.error);
        Check.equal(c[2], keys(decode("KvList", list)), what + ": pairs");
        Check.equal(0, r.error, what + ": no error");
        Check.equal(0, failureLines, what + ": no failure line");
      } else {
        Check.equal(null, list, what + ": no list");
        Check.equal(status, r.error, what + ": its error");
        Check.equal(1, failureLines, what + ": one failure line");
        Check.isTrue(trace.contains("(" + status + ")"), what + ": the status in the line");
      }
    }
    AdminHooks.setKvScanPage(2, 1 << 20);
  }

  static void batches() throws Exception {
    byte[] fid = AdminHooks.encode("common.proto", "tesk.fs.FidMsg",
        AdminHooks.fidOf("/kv/store").replaceFirst("(\\d+)\\.(\\d+)\\.(\\d+)",
            "cid: $1 cinum: $2 uniq: $3"));
    AdminHooks.setKvScanPage(2, 1 << 20);
    ResultHolder r = new ResultHolder();
    String first = decode("KvstoreScanResponse", tc.scankvgivenfid(client, fid, key(1), key(6), r));
    Check.equal("1,2,3", keys(first), "one batch and where to go on");
    Check.isTrue(first.contains("hasmore: true"), "more follow: " + first);

    // A batch cut by its bytes (status 28) is handed over like any other.
    AdminHooks.setKvScanPage(10, 1);
    ResultHolder cut = new ResultHolder();
    byte[] cutReply = tc.scankvgivenfid(client, fid, key(1), null, cut);
    Check.isTrue(cutReply != null, "a cut batch");
    Check.isTrue(decode("KvstoreScanResponse", cutReply).startsWith("status: 28"), "status 28");
    Check.equal(0, cut.error, "nothing written for 28");
    AdminHooks.setKvScanPage(2, 1 << 20);

    Object[][] refused = {{null, key(1)}, {fid, null}, {new byte[] {(byte) 0xff}, key(1)},
        {fid, new byte[] {(byte) 0xff}}};
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      Check.equal(null, tc.scankvgivenfid(client, (byte[]) c[0], (byte[]) c[1], null, b),
          "refused");
      Check.equal(22, b.error, "refused batch");
    }
  }

  static void mounts() throws Exception {
    TestHooks.addVolume(78, "jni.mnt", false);
    Check.equal(0, FileHooks.cMkdir("/m"), "parent");
    Check.equal(0, tc.mountVolume(client, "jni.mnt", "/m/vol", null, null, 0755), "mounted");
    Check.equal(0L, FileHooks.cStat("/m/vol")[0], "the mount point is there");
    String sent = decode("VolMountRequest", AdminHooks.lastRequest(FILE_SERVER, VOL_MOUNT));
    Check.isTrue(sent.contains("name: \"vol\"") && sent.contains("mountpath: \"/m/vol\""),
        "entry and path: " + sent);

    // For a named user only under the client's impersonation rule: this
    // client may name its own user, no other.
    TestHooks.addVolume(79, "jni.mnt2", false);
    com.sun.security.auth.module.UnixSystem self = new com.sun.security.auth.module.UnixSystem();
    Check.equal(0, tc.mountVolume(client, "jni.mnt2", "/m/vol2", self.getUsername(), null, 0755),
        "mounted for the client's own user");
    String asUser = decode("VolMountRequest", AdminHooks.lastRequest(FILE_SERVER, VOL_MOUNT));
    Check.isTrue(asUser.contains("creds { uid: " + self.getUid() + " "),
        "the named user's credentials: " + asUser);
    int mounts = FileHooks.requests(FILE_SERVER, VOL_MOUNT);
    String other = self.getUid() == 1 ? "nobody" : "daemon";
    Check.equal(13, tc.mountVolume(client, "jni.mnt2", "/m/vol3", other, null, 0755),
        "another user");
    Check.equal(22, tc.mountVolume(client, "jni.mnt2", "/m/vol3", "no.such.user.here", null,
        0755), "an unknown user");
    Check.equal(mounts, FileHooks.requests(FILE_SERVER, VOL_MOUNT), "nothing sent for them");

    Object[][] refused = {{null, "/m/x", -1}, {"jni.mnt", null, -1}, {"jni.mnt", "nolead", 22}};
    for (Object[] c : refused) {
      Check.equal(c[2], tc.mountVolume(client, (String) c[0], (String) c[1], null, null, 0755),
          "mount " + c[0] + " at " + c[1]);
    }
    // A mount point that cannot be read still closes the call's trace.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    int noPointMount = tc.mountVolume(client, "jni.nopoint", null, null, null, 0755);
    int noPointUnmount = tc.unmountVolume(client, "jni.nopoint", null, null, 0, 0, 0, null);
    String noPoint = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(-1, noPointMount, "mount without a mount point");
    Check.equal(-1, noPointUnmount, "unmount without a mount point");
    Check.equal(1, Check.occurrences(noPoint, " -- Exit JNI mountVolume -- jni.nopoint"),
        "mount exit line: " + noPoint);
    Check.equal(1, Check.occurrences(noPoint, " -- Exit JNI unmountVolume -- jni.nopoint"),
        "unmount exit line: " + noPoint);

    String[] parent = AdminHooks.fidOf("/m").split("\\.");
    int cid = Integer.parseInt(parent[0]), cinum = Integer.parseInt(parent[1]),
        uniq = Integer.parseInt(parent[2]);
    Check.equal(0, tc.unmountVolume(client, "jni.mnt", "/m/vol", null, cid, cinum, uniq, null),
        "unmounted");
    Check.equal(2L, FileHooks.cStat("/m/vol")[0], "the mount point is gone");
    Check.equal(-1, tc.unmountVolume(client, null, "/m/vol", null, cid, cinum, uniq, null),
        "no volume name");
    Check.equal(-1, tc.unmountVolume(client, "jni.mnt", null, null, cid, cinum, uniq, null),
        "no mount path");
  }

  static void tierTasks() {
    AdminHooks.useTierGateway(1);
    Check.equal(0, FileHooks.cWrite("/tier.dat", new byte[100000]), "file");
    ResultHolder r = new ResultHolder();
    JNIFileTierStatus queued = tc.tierOp(client, 0, "/tier.dat", false, false, 0, 0, 0, r, null);
    Check.isTrue(queued != null, "offload, error " + r.error);
    Check.equal(12, queued.tops, "queued without waiting");
    Check.equal("File transfer request queued.", queued.msg, "its text");
    Check.isTrue(queued.gw != null && queued.gw.contains(":"), "the gateway: " + queued.gw);
    Check.equal(0, r.error, "no error before the task");

    JNIFileTierStatus nothing = tc.tierOp(client, 7, "/tier.dat", false, false, 0, 0, 0,
        new ResultHolder(), null);
    Check.isTrue(nothing != null, "no task");
    Check.equal(0, nothing.tops, "no outcome");
    Check.equal(0, nothing.totalFids, "no counts");
    Check.equal(null, nothing.msg, "no text");

    ResultHolder empty = new ResultHolder();
    Check.equal(null, tc.tierOp(client, 0, "", false, false, 0, 0, 0, empty, null), "empty");
    Check.equal(22, empty.error, "empty's error");
    ResultHolder untouched = new ResultHolder();
    untouched.error = 99;
    Check.equal(null, tc.tierOp(client, 0, null, false, false, 0, 0, 0, untouched, null), "none");
    Check.equal(99, untouched.error, "the result object is left alone");
  }

  static void bucketRemoval() throws Exception {
    ResultHolder r = new ResultHolder();
    Check.equal(new byte[] {0x08, 22}, tc.removes3bucket(client, "", r, null, null),
        "an empty name: status 22, no text");
    Check.equal(22, r.error, "and the result object");
    ResultHolder unknown = new ResultHolder();
    String failed = AdminHooks.decode("grixs3server.proto", "tesk.fs.S3RemoveBucketResponse",
        tc.removes3bucket(client, "no-such-bucket", unknown, null, "no.such.domain"));
    Check.isTrue(!failed.startsWith("status: 0"), "a failed removal's status: " + failed);
    Check.equal(0, unknown.error, "reported in the response only");
  }

  static void spoofedUser() {
    com.sun.security.auth.module.UnixSystem self = new com.sun.security.auth.module.UnixSystem();
    int uid = (int) self.getUid(), gid = (int) self.getGid();
    // The configuration names whom the process acts as, itself or not.
    Check.equal(0, tc.initSpoofedUser("svc.reader", uid + 1, "svc.group", gid + 1),
        "a configured identity");
    Check.equal(0, tc.initSpoofedUser("someone.else", 4242, null, 4242), "later calls: 0");
  }
}
