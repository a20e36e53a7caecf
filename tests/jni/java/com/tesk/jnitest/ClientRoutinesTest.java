package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.JNIFsStatus;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskFileCount;

// What a client opened from Java keeps (the first opener's default text,
// the audit-path option as the file server receives it) and the routines
// the file-system natives share through it: attributes and link targets
// by path (a replaced file is looked up again), the cluster's ZooKeeper
// text and space, entry counts by type, compression names and fid texts.
public final class ClientRoutinesTest {
  static final String LINK = "/cr.link";
  static final int FILE_SERVER = 28;
  static final TeskClient tc = new TeskClient();

  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    FennClientInitParams params = new FennClientInitParams();
    params.setSeperateAuditPath = true;
    ResultHolder result = new ResultHolder();
    TestHooks.prepareRoutines("blue", "zk1:5181");
    Identity.prepare(LINK);

    long client = tc.OpenClient2("jni.open", null, null, null, "first text", false, params,
        versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);
    Check.equal("first text", defaultText(client), "opener's default text kept");
    Check.isTrue(Identity.probe(tc, client, LINK).auditPath, "audit-path option copied");
    long again = tc.OpenClient2("jni.open", null, null, null, "second text", false,
        new FennClientInitParams(), versions[0], versions[1], true, result);
    Check.equal(client, again, "shared client");
    Check.equal("first text", defaultText(client),
        "a later opener's text does not replace the first");
    Check.isTrue(!Identity.probe(tc, client, LINK).auditPath, "the latest opener's option");

    attributesAndLinks(client);
    zkTextAndSpace(client);
    counts(client);
    compressionNames(client);
    fidTexts(client);

    tc.CloseClient(again);
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ClientRoutinesTest");
  }

  // A link's status without a text of the caller's carries the client's
  // default text.
  static String defaultText(long client) {
    ResultHolder result = new ResultHolder();
    JNIFileStatus link = tc.getattr(client, "/lnk", false, null, result, null);
    Check.isTrue(link != null, "status of the link, error " + result.error);
    return link.linkText;
  }

  // "error:value" of an attribute read by path (the value from the file
  // server's reply, as protoc reads it).
  static String xattr(long client, String path, String name) throws Exception {
    ResultHolder result = new ResultHolder();
    byte[] reply = tc.getxattr(client, path, name, result, null);
    return Protoc.xattrAnswer(result.error, reply);
  }

  static void attributesAndLinks(long client) throws Exception {
    Check.equal("0:blue", xattr(client, "/x.dat", "user.color"), "attribute by path");
    Check.equal("61:", xattr(client, "/x.dat", "user.size"), "attribute the file lacks");
    Check.equal("2:", xattr(client, "/none.dat", "user.color"), "attribute of a missing path");
    // The file is replaced behind the client's back: the fid the client
    // cached names a file that is gone, so the routine asks again.
    TestHooks.prepareRoutines("green", "zk1:5181");
    Check.equal("0:green", xattr(client, "/x.dat", "user.color"),
        "a stale cached fid is looked up again");

    Check.equal("/x.dat", tc.readlink(client, "/lnk", new ResultHolder()), "link target");
    Check.equal(null, tc.readlink(client, "/x.dat", new ResultHolder()), "no target of a file");
  }

  // The ZooKeeper text: fetched once while the cache serves it; the space
  // the location server reports.
  static void zkTextAndSpace(long client) {
    Check.equal("zk1:5181", tc.getZkConnectString(client, true), "first fetch");
    TestHooks.prepareRoutines("red", "zk2:5181");
    Check.equal("zk1:5181", tc.getZkConnectString(client, true), "served from the cache");
    Check.equal("zk2:5181", tc.getZkConnectString(client, false), "fetched without the cache");
    TestHooks.prepareRoutines("red", "");
    Check.equal("zk2:5181", tc.getZkConnectString(client, false), "kept when none is given");

    JNIFsStatus space = tc.getStatus(client);
    Check.equal(100L << 20, space.capacity, "capacity in bytes");
    Check.equal(40L << 20, space.used, "used bytes");
  }

  // One entry of each type below a directory, and one of a type no count
  // has: each counts in its own kind and in the total.
  static void counts(long client) {
    Check.equal(0, Sim.call("make", "/ct", 2, 0755, "").integer(0), "directory");
    Object[][] entries = {{"f1", 1, ""}, {"f2", 1, ""}, {"d", 2, ""}, {"l", 3, "/ct/f1"},
        {"v", 4, "jni.volume"}, {"s", 5, ""}, {"c", 11, ""}, {"odd", 9, ""}};
    for (Object[] e : entries) {
      Check.equal(0, Sim.call("make", "/ct/" + e[0], e[1], 0644, e[2]).integer(0),
          "entry " + e[0]);
    }
    ResultHolder result = new ResultHolder();
    TeskFileCount count = tc.fileCount(client, "/ct", result, null);
    Check.isTrue(count != null, "count, error " + result.error);
    // total, directories, files, symlinks, volume links, devices, stores
    Check.equal("[9, 2, 2, 1, 1, 1, 1]", java.util.Arrays.toString(new long[] {count.total,
        count.directories, count.files, count.symlinks, count.volumeLinks, count.devices,
        count.tables}), "entry counts, the directory and the odd entry in the total");
  }

  // Compression names are exact and lower case: the type the server keeps,
  // or -1 for a name that is none.
  static void compressionNames(long client) throws Exception {
    Check.equal(0, Sim.call("make", "/cz.dat", 1, 0644, "").integer(0), "file");
    Object[][] names = {{"lzf", 0, 1}, {"lz4", 0, 2}, {"zlib", 0, 3}, {"default", 0, 0},
        {"LZ4", -1, 0}, {"lz5", -1, 0}, {"", -1, 0}};
    for (Object[] c : names) {
      String name = (String) c[0];
      int set = tc.setattr(client, "/cz.dat", 0x40 | 0x200, null, null, 0, 0, 0644, (short) 0,
          true, name, 0, false, false, false, new ResultHolder(), null);
      Check.equal(c[1], set, "compression " + name);
      if (set == 0) {
        Check.equal((long) (Integer) c[2], FileHooks.dataHandling("/cz.dat")[1],
            "type kept for " + name);
      }
    }
  }

  // Fid texts "cid.cinum.uniq" of three 32-bit numbers, as the file server
  // receives them; anything else is refused before a request.
  static void fidTexts(long client) throws Exception {
    ResultHolder result = new ResultHolder();
    InodeAttributes file = tc.openFid(client, "3001.16.2", "x.dat", null, null, result, null);
    Check.isTrue(file != null, "a file by its parent's fid text, error " + result.error);
    tc.closeFile(client, file.filePtr, false);
    // Container 4000000000 is served by the root volume's node.
    Sim.call("add-container", 4000000000L);
    tc.openFid(client, "4000000000.4294967295.7", "x.dat", null, null, new ResultHolder(), null);
    byte[] wide = Protoc.encode("common.proto", "tesk.fs.FidMsg",
        "cid: 4000000000 cinum: 4294967295 uniq: 7");
    Sim.Answer received = Sim.call("requests", FILE_SERVER, -1);
    boolean sent = false;
    for (int i = 0; i < received.size(); ++i) sent |= contains(received.bytes(i), wide);
    Check.isTrue(sent, "the parent fid of 32-bit numbers reached the file server whole");
    int requests = TestHooks.callsOf(FILE_SERVER, -1)[0];
    for (String bad : new String[] {"2049.16", "x.1.2", "", null}) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, tc.openFid(client, bad, "x.dat", null, null, r, null), "fid text " + bad);
      Check.equal(22, r.error, "fid text error " + bad);
    }
    Check.equal(requests, TestHooks.callsOf(FILE_SERVER, -1)[0], "nothing sent for them");
  }

  static boolean contains(byte[] whole, byte[] part) {
    for (int at = 0; at + part.length <= whole.length; ++at) {
      int i = 0;
      while (i < part.length && whole[at + i] == part[i]) ++i;
      if (i == part.length) return true;
    }
    return false;
  }
}
