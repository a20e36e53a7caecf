package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;

// mkdirs, mkdirsFid, setattr, readlink, remove, removeFid and rename
// against the simulated cluster; the C API checks what they changed.
public final class NamespaceNativesTest {
  static final int FILE_SERVER = 28;
  static final int UNLINK = 13;
  static final int RENAME = 15;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");

    directories();
    attributesAndLinks();
    dataHandling();
    removals();
    renames();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("NamespaceNativesTest");
  }

  static char kind(String path) {
    long[] stat = FileHooks.cStat(path);
    return stat[0] != 0 ? '-' : (char) stat[1];
  }

  static int mkdirs(String path, boolean parents, ResultHolder result) {
    return tc.mkdirs(client, path, 0x10, 0755, false, 0, result, true, parents, null);
  }

  static void directories() {
    ResultHolder result = new ResultHolder();
    Check.equal(2, mkdirs("/n/a/b", false, result), "missing parent");
    Check.equal(2, result.error, "missing parent's error");
    result = new ResultHolder();
    Check.equal(0, mkdirs("/n/a/b", true, result), "with parents");
    Check.equal('D', kind("/n/a/b"), "made");
    Check.equal(0, mkdirs("/n/c//", true, new ResultHolder()), "trailing slashes");
    Check.equal('D', kind("/n/c"), "made without the slashes");

    // The fid mkdirs reports is the one mkdirsFid finds for the same chain.
    ResultHolder chain = new ResultHolder();
    String b = tc.mkdirsFid(client, FileHooks.rootFid(), "n/a/b", 0x10, 0755, false, 0, chain,
        null);
    Check.equal(result.fid, b, "existing chain's fid");
    String d = tc.mkdirsFid(client, FileHooks.rootFid(), "n/a/b/d/", 0x10, 0755, false, 0, chain,
        null);
    Check.isTrue(d != null && !d.equals(b), "one more level, error " + chain.error);
    Check.equal('D', kind("/n/a/b/d"), "made by fid");

    Object[][] refused = {{"", "x", 22}, {null, "x", 22}, {FileHooks.rootFid(), "", 22},
        {FileHooks.rootFid(), null, 22}, {"1.2", "x", 22}};
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, tc.mkdirsFid(client, (String) c[0], (String) c[1], 0x10, 0755, false, 0,
          r, null), "mkdirsFid " + c[0] + " " + c[1]);
      Check.equal(c[2], r.error, "mkdirsFid error " + c[0] + " " + c[1]);
    }
    ResultHolder gap = new ResultHolder();
    Check.equal(null, tc.mkdirsFid(client, FileHooks.rootFid(), "n//x", 0x10, 0755, false, 0, gap,
        null), "an empty component");
    Check.isTrue(gap.error != 0, "an empty component's error");

    // A refused user ends mkdirs before the creation's failure line.
    TeskUserInfo stranger = Identity.user(0x7ffe1234L, true, new int[] {9}, new byte[] {4, 5});
    ResultHolder refusedUser = new ResultHolder();
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    int refusedStatus = tc.mkdirs(client, "/n/refused", 0x10, 0755, false, 0, refusedUser, true,
        true, stranger);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(13, refusedStatus, "mkdirs for a refused user");
    Check.equal(13, refusedUser.error, "its error");
    Check.equal(0, Check.occurrences(trace, "mkdirs failed for /n/refused"), "no line: " + trace);
    Check.equal(1, Check.occurrences(trace, " -- Exit JNI mkdirs -- /n/refused"), "exit line");

    String longPath = "/" + "p".repeat(4100);
    Object[] badPaths = {"", null, longPath};
    for (Object path : badPaths) {
      ResultHolder r = new ResultHolder();
      Check.equal(22, mkdirs((String) path, true, r), "mkdirs of a bad path");
      Check.equal(22, r.error, "its error");
    }
  }

  static void attributesAndLinks() {
    Check.equal(0, FileHooks.cWrite("/n/f.dat", new byte[] {1, 2, 3}), "C write");
    ResultHolder result = new ResultHolder();
    Check.equal(0, tc.setattr(client, "/n/f.dat", 0x10, null, null, 0, 0, 0600, (short) 0, false,
        null, 0, false, false, false, result, null), "mode");
    Check.equal(0600L, FileHooks.cStat("/n/f.dat")[3] & 0777, "mode seen by the C API");

    // By fid text, without a lookup.
    ResultHolder dirFid = new ResultHolder();
    Check.equal(0, tc.mkdirs(client, "/n/m", 0x10, 0755, false, 0, dirFid, true, true, null),
        "dir");
    Check.equal(0, tc.setattr(client, dirFid.fid, 0x410, null, null, 0, 0, 0700, (short) 0, false,
        null, 0, false, false, false, new ResultHolder(), null), "mode by fid");
    Check.equal(0700L, FileHooks.cStat("/n/m")[3] & 0777, "mode by fid seen");

    Object[][] refused = {
        // mask, owner, compression name, returned, error written
        {0x1, "no.such.user.here", null, 22, 22},
        {0x10, null, "lz5", -1, 1},
        {0x410, null, null, 22, 22},  // "/n/f.dat" is no fid text
    };
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(c[3], tc.setattr(client, "/n/f.dat", (Integer) c[0], (String) c[1], null, 0, 0,
          0644, (short) 0, false, (String) c[2], 1 << 20, false, false, false, r, null),
          "setattr mask " + c[0]);
      Check.equal(c[4], r.error, "setattr error for mask " + c[0]);
    }
    Check.equal(-1, tc.setattr(client, null, 0x10, null, null, 0, 0, 0644, (short) 0, false, null,
        0, false, false, false, new ResultHolder(), null), "null path");
    Check.equal(2, tc.setattr(client, "/n/none", 0x10, null, null, 0, 0, 0644, (short) 0, false,
        null, 0, false, false, false, new ResultHolder(), null), "missing file");

    Check.equal(0, FileHooks.makeLink("lnk", "/n/f.dat"), "link made");
    Check.equal("/n/f.dat", tc.readlink(client, "/lnk", new ResultHolder()), "link target");
    Object[][] notLinks = {{"/n/f.dat", -1}, {"/none", 2}, {"", 22}};
    for (Object[] c : notLinks) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, tc.readlink(client, (String) c[0], r), "readlink " + c[0]);
      if ((Integer) c[1] > 0) Check.equal(c[1], r.error, "readlink error " + c[0]);
      else Check.isTrue(r.error != 0, "readlink of a file fails");
    }
    Check.equal(null, tc.readlink(client, null, new ResultHolder()), "null path");
  }

  // The mask bits that change how a file's (or a directory's new files')
  // data is kept, applied one after the other; arguments the mask does
  // not name are not sent.
  static void dataHandling() {
    byte[] data = new byte[20000];
    for (int i = 0; i < data.length; ++i) data[i] = (byte) (i % 251);
    Check.equal(0, FileHooks.cWrite("/n/h.dat", data), "file with data");
    Check.equal(0, FileHooks.cMkdir("/n/hd"), "directory");
    long mb = 1 << 20;
    Object[][] cases = {
        // path, mask, compress, type name, chunk size, wire, flag, flush,
        // expected {compress, type, chunk size, wire, flush, flag, store's chunk size}
        {"/n/h.dat", 0x40 | 0x200, true, "lz4", 0L, false, false, false,
            new long[] {1, 2, 0, 0, 0, 0, 0}},
        {"/n/h.dat", 0x1000 | 0x4000, false, null, 0L, true, true, true,
            new long[] {1, 2, 0, 1, 1, 0, 0}},
        {"/n/h.dat", 0x2000, false, null, 0L, false, true, false,
            new long[] {1, 2, 0, 1, 1, 1, 0}},
        {"/n/h.dat", 0x10, false, "zlib", 5 * mb, false, false, false,
            new long[] {1, 2, 0, 1, 1, 1, 0}},
        {"/n/h.dat", 0x40 | 0x1000, false, null, 0L, false, false, false,
            new long[] {0, 2, 0, 0, 1, 1, 0}},
        {"/n/hd", 0x80 | 0x40 | 0x200, true, "zlib", 2 * mb, false, false, false,
            new long[] {1, 3, 2 * mb, 0, 0, 0, -1}},
    };
    for (Object[] c : cases) {
      ResultHolder r = new ResultHolder();
      String what = c[0] + " mask 0x" + Integer.toHexString((Integer) c[1]);
      Check.equal(0, tc.setattr(client, (String) c[0], (Integer) c[1], null, null, 0, 0, 0644,
          (short) 3, (Boolean) c[2], (String) c[3], (Long) c[4], (Boolean) c[5], (Boolean) c[6],
          (Boolean) c[7], r, null), what);
      Check.equal(0, r.error, what + " error");
      Check.equal(c[8], FileHooks.dataHandling((String) c[0]), what + " kept");
    }
    Check.equal(data, FileHooks.cRead("/n/h.dat"), "data unchanged");

    // The chunk size of a file that holds no data yet cuts its later writes.
    Check.equal(0, FileHooks.cWrite("/n/c.dat", new byte[0]), "empty file");
    Check.equal(0, tc.setattr(client, "/n/c.dat", 0x80, null, null, 0, 0, -1, (short) 0, false,
        null, mb, false, false, false, new ResultHolder(), null), "chunk size");
    Check.equal(mb, FileHooks.dataHandling("/n/c.dat")[6], "the store cuts at 1 MiB");

    // The size bit has no value of its own: it truncates to the record's 0.
    Check.equal(0, FileHooks.cWrite("/n/t.dat", new byte[] {1, 2, 3}), "file to truncate");
    Check.equal(0, tc.setattr(client, "/n/t.dat", 0x100, null, null, 0, 0, -1, (short) 0, false,
        null, 0L, false, false, false, new ResultHolder(), null), "size bit");
    Check.equal(0, FileHooks.cRead("/n/t.dat").length, "truncated to 0");
  }

  static void removals() {
    Check.equal(0, mkdirs("/rm/full/deep", true, new ResultHolder()), "tree");
    Check.equal(0, FileHooks.cWrite("/rm/full/deep/x", new byte[] {1}), "file in tree");
    Check.equal(0, FileHooks.cWrite("/rm/one", new byte[] {1}), "file");

    ResultHolder result = new ResultHolder();
    Check.isTrue(tc.remove(client, "/rm/full", false, null, result, null) != 0,
        "a full directory without recursion");
    Check.equal('D', kind("/rm/full"), "kept");
    Check.equal(0, tc.remove(client, "/rm/full", true, null, new ResultHolder(), null),
        "recursive");
    Check.equal('-', kind("/rm/full"), "tree gone");
    Check.equal(0, tc.remove(client, "/rm/one", false, null, new ResultHolder(), null), "file");
    Check.equal('-', kind("/rm/one"), "file gone");

    Object[][] refused = {{"/rm/none", 2}, {"", 22}};
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(c[1], tc.remove(client, (String) c[0], false, null, r, null), "remove " + c[0]);
      Check.equal(c[1], r.error, "remove error " + c[0]);
    }
    ResultHolder nullPath = new ResultHolder();
    Check.equal(-1, tc.remove(client, null, false, null, nullPath, null), "null path");
    Check.equal(22, nullPath.error, "null path's error");

    // A link to a directory goes, the directory stays.
    Check.equal(0, mkdirs("/rm/target", true, new ResultHolder()), "target dir");
    Check.equal(0, FileHooks.makeLink("dirlink", "/rm/target"), "link to it");
    Check.equal(0, tc.remove(client, "/dirlink", true, null, new ResultHolder(), null), "link");
    Check.equal('D', kind("/rm/target"), "directory kept");

    // An unlink answered 2: done when it was carried out, refused when not.
    Object[][] lost = {{true, 0, '-'}, {false, 2, 'F'}};
    for (Object[] c : lost) {
      Check.equal(0, FileHooks.cWrite("/rm/lost", new byte[] {1}), "file to lose");
      if ((Boolean) c[0]) FileHooks.appliedThenStatus(FILE_SERVER, UNLINK, 2, 1);
      else FileHooks.failNext(FILE_SERVER, UNLINK, 2, 1);
      Check.equal(c[1], tc.remove(client, "/rm/lost", false, null, new ResultHolder(), null),
          "unlink applied " + c[0]);
      Check.equal(c[2], kind("/rm/lost"), "file after unlink applied " + c[0]);
    }
    tc.remove(client, "/rm/lost", false, null, new ResultHolder(), null);

    // removeFid: a named tree inside a directory; then a directory emptied.
    Check.equal(0, mkdirs("/rm/byfid/t/u", true, new ResultHolder()), "tree by fid");
    Check.equal(0, FileHooks.cWrite("/rm/byfid/keep", new byte[] {1}), "file by fid");
    String dir = tc.mkdirsFid(client, FileHooks.rootFid(), "rm/byfid", 0x10, 0755, false, 0,
        new ResultHolder(), null);
    Check.equal(0, tc.removeFid(client, dir, "t", new ResultHolder(), null), "named tree");
    Check.equal('-', kind("/rm/byfid/t"), "named tree gone");
    Check.equal('F', kind("/rm/byfid/keep"), "the rest kept");
    Check.equal(0, tc.removeFid(client, dir, null, new ResultHolder(), null), "emptied");
    Check.equal('-', kind("/rm/byfid/keep"), "contents gone");
    Check.equal('D', kind("/rm/byfid"), "directory kept");
    // Each refusal ends with the failure line.
    Object[][] badFid = {{"", "t", 22}, {"x", "t", 22}, {dir, "", 22}};
    KvStoreClient.setLogLevel("ERROR");
    for (Object[] c : badFid) {
      ResultHolder r = new ResultHolder();
      TestHooks.startCapture(2);
      Check.equal(c[2], tc.removeFid(client, (String) c[0], (String) c[1], r, null),
          "removeFid " + c[0]);
      String trace = TestHooks.endCapture();
      Check.equal(c[2], r.error, "removeFid error " + c[0]);
      Check.isTrue(trace.contains("removeFid failed for " + c[0] + ", error " + c[2]),
          "failure line of " + c[0] + ": " + trace);
    }
    ResultHolder nullFid = new ResultHolder();
    Check.equal(0, tc.removeFid(client, null, "t", nullFid, null), "null fid");
    Check.equal(22, nullFid.error, "null fid's error");
  }

  static void renames() {
    Check.equal(0, mkdirs("/mv/into", true, new ResultHolder()), "dirs");
    Check.equal(0, FileHooks.cWrite("/mv/f", new byte[] {9}), "file");
    Check.equal(0, tc.rename(client, "/mv/f", "/mv/into", new ResultHolder(), null),
        "into a directory");
    Check.equal('F', kind("/mv/into/f"), "moved inside");
    Check.equal(0, tc.rename(client, "/mv/into/f", "/mv/g", new ResultHolder(), null),
        "to a new name");
    Check.equal('F', kind("/mv/g"), "renamed");
    Check.equal('-', kind("/mv/into/f"), "old name gone");

    // Answered 2: done when carried out; retried once when not; refused
    // when it never happens.
    Object[][] lost = {{"applied", 0, "/mv/h"}, {"once", 0, "/mv/h"}, {"twice", 2, "/mv/g"}};
    for (Object[] c : lost) {
      String mode = (String) c[0];
      if (mode.equals("applied")) FileHooks.appliedThenStatus(FILE_SERVER, RENAME, 2, 1);
      else FileHooks.failNext(FILE_SERVER, RENAME, 2, mode.equals("once") ? 1 : 2);
      Check.equal(c[1], tc.rename(client, "/mv/g", "/mv/h", new ResultHolder(), null),
          "rename answered 2 " + mode);
      Check.equal('F', kind((String) c[2]), "file after rename " + mode);
      if (mode.equals("applied") || mode.equals("once")) {
        Check.equal(0, tc.rename(client, "/mv/h", "/mv/g", new ResultHolder(), null), "back");
      }
    }

    Object[][] refused = {{"", "/mv/x", 22}, {"/mv/g", "", 22}, {"/mv/none", "/mv/x", 2}};
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(c[2], tc.rename(client, (String) c[0], (String) c[1], r, null),
          "rename " + c[0] + " " + c[1]);
      Check.equal(c[2], r.error, "rename error " + c[0] + " " + c[1]);
    }
    ResultHolder nullPath = new ResultHolder();
    Check.equal(-1, tc.rename(client, null, "/mv/x", nullPath, null), "null source");
    Check.equal(1, nullPath.error, "null source's error");
  }
}
