package com.tesk.jnitest;

import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import com.tesk.kvstore.KvStoreClient;
import java.nio.ByteBuffer;

// create, createFid, createFid2, createSymlink and createHardlink against
// the simulated cluster; the C API checks what they made.
public final class CreateNativesTest {
  static final int FILE_SERVER = 28;
  static final int CREATE = 11;
  static final int SYMLINK = 16;
  static final int LOOKUP = 8;
  static final int PATH_WALK = 21;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");

    createByPath();
    existingEntries();
    staleAnswersRetriedOnce();
    createUnderFid();
    symbolicLinks();
    hardLinks();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("CreateNativesTest");
  }

  static long create(String path, boolean keep, boolean overwrite, boolean parents,
      ResultHolder r) {
    return tc.create(client, path, 0x10, 0640, null, keep, overwrite, (short) 3, 0, parents, r,
        null);
  }

  static long size(String path) {
    long[] stat = FileHooks.cStat(path);
    Check.equal(0L, stat[0], "stat of " + path);
    return stat[2];
  }

  static void createByPath() {
    ResultHolder r = new ResultHolder();
    long file = create("/c/a/new.dat", false, false, true, r);
    Check.isTrue(file != 0, "created with its parents, error " + r.error);
    Check.equal(0, r.error, "no error");
    Check.equal((long) 'D', FileHooks.cStat("/c/a")[1], "parent made");
    Check.equal(0640L, FileHooks.cStat("/c/a/new.dat")[3] & 0777, "mode");

    // The handle is an open file for the page natives.
    Page p = new Page();
    p.allocateByteBuf(8192, false, false);
    p.validLen = 5;
    ByteBuffer view = p.bbuf.duplicate();
    view.put(new byte[] {9, 8, 7, 6, 5});
    Check.equal(0, tc.writeRPC(client, file, new Page[] {p}, 0, true, null), "written");
    Check.equal(0, tc.closeFile(client, file, true), "closed");
    Check.equal(9, tc.closeFile(client, file, true), "closed once only");
    Check.equal(new byte[] {9, 8, 7, 6, 5}, FileHooks.cRead("/c/a/new.dat"), "read back");
    p.releaseMemory(p.bbuf, false, false);

    ResultHolder noParent = new ResultHolder();
    Check.equal(0L, create("/c/none/x.dat", false, false, false, noParent), "missing parent");
    Check.equal(2, noParent.error, "missing parent's error");
    Check.equal(2L, FileHooks.cStat("/c/none")[0], "no parent made");

    // A parent walk answering "no such entry" starts the pass again, its
    // line too; an empty path ends the call before the exit line.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    create("/c/none/y.dat", false, false, false, new ResultHolder());
    create("", false, false, true, new ResultHolder());
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(2, Check.occurrences(trace, "parent = /c/none, end = y.dat"),
        "one line per pass: " + trace);
    Check.equal(1, Check.occurrences(trace, "create failed, parent mkdir error = 2"),
        "the failure once: " + trace);
    Check.equal(2, Check.occurrences(trace, " -- Enter JNI Create -- "), "enter lines: " + trace);
    Check.equal(1, Check.occurrences(trace, " -- Exit JNI Create -- "), "exit lines: " + trace);

    Object[] bad = {null, "", "nolead", "/c/a/"};
    for (Object path : bad) {
      ResultHolder b = new ResultHolder();
      Check.equal(0L, create((String) path, false, false, true, b), "create of " + path);
      Check.equal(22, b.error, "error of " + path);
    }
  }

  static void existingEntries() {
    byte[] data = {1, 2, 3};
    Object[][] cases = {
        // keep existing, overwrite, handed out, size after
        {false, true, true, 0L},
        {true, false, true, 3L},
        {true, true, true, 0L},
        {false, false, false, 3L},
    };
    for (Object[] c : cases) {
      Check.equal(0, FileHooks.cWrite("/c/old.dat", data), "C write");
      ResultHolder r = new ResultHolder();
      long file = create("/c/old.dat", (Boolean) c[0], (Boolean) c[1], false, r);
      String what = "keep " + c[0] + " overwrite " + c[1];
      Check.equal(c[2], file != 0, "handed out, " + what);
      Check.equal(17, r.error, "error, " + what);
      if (file != 0) Check.equal(0, tc.closeFile(client, file, false), "closed, " + what);
      Check.equal(c[3], size("/c/old.dat"), "size, " + what);
    }
    for (boolean flag : new boolean[] {false, true}) {
      ResultHolder r = new ResultHolder();
      Check.equal(0L, create("/c/a", flag, flag, false, r), "a directory");
      Check.equal(21, r.error, "a directory's error");
    }
  }

  // The client's call loop answers one stale reply by itself; the native
  // adds one more pass after dropping the cached parent.
  static void staleAnswersRetriedOnce() {
    Object[][] cases = {
        // stale answers in a row, error, create requests
        {1, 0, 2},
        {2, 0, 3},
        {4, 116, 4},
    };
    for (Object[] c : cases) {
      String path = "/c/stale" + c[0] + ".dat";
      int before = FileHooks.requests(FILE_SERVER, CREATE);
      FileHooks.failNext(FILE_SERVER, CREATE, 116, (Integer) c[0]);
      ResultHolder r = new ResultHolder();
      long file = create(path, false, false, false, r);
      Check.equal(c[1], r.error, "error after " + c[0] + " stale answers");
      Check.equal((Integer) c[1] == 0, file != 0, "created after " + c[0] + " stale answers");
      if (file != 0) Check.equal(0, tc.closeFile(client, file, false), "closed");
      Check.equal(before + (Integer) c[2], FileHooks.requests(FILE_SERVER, CREATE),
          "requests for " + c[0] + " stale answers");
    }
    Check.equal(2L, FileHooks.cStat("/c/stale4.dat")[0], "nothing made");
  }

  static void createUnderFid() {
    String root = FileHooks.rootFid();
    ResultHolder r = new ResultHolder();
    long file = tc.createFid(client, root, "cf/a/b/c", 0x10, 0644, 0, r, null);
    Check.isTrue(file != 0, "chain and file, error " + r.error);
    Check.equal(0, tc.closeFile(client, file, false), "closed");
    Check.equal((long) 'D', FileHooks.cStat("/cf/a/b")[1], "directories made");
    Check.equal(0L, FileHooks.cStat("/cf/a/b/c")[0], "file made");

    Object[][] dirsOnly = {{"cf/a/b/", 17}, {"cf/a/n/", 0}};
    for (Object[] c : dirsOnly) {
      ResultHolder d = new ResultHolder();
      Check.equal(0L, tc.createFid(client, root, (String) c[0], 0x10, 0755, 0, d, null),
          "directories only: " + c[0]);
      Check.equal(c[1], d.error, "directories only error: " + c[0]);
    }
    Check.equal((long) 'D', FileHooks.cStat("/cf/a/n")[1], "last directory made");

    // A missing or empty text is refused without a line; an unparsable
    // fid is a failed create.
    Object[][] refused = {{null, "x"}, {root, null}, {"", "x"}, {root, ""}, {"2049.16", "x"}};
    KvStoreClient.setLogLevel("INFO");
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      TestHooks.startCapture(2);
      Check.equal(0L, tc.createFid(client, (String) c[0], (String) c[1], 0x10, 0644, 0, b, null),
          "createFid " + c[0] + " " + c[1]);
      String trace = TestHooks.endCapture();
      Check.equal(22, b.error, "createFid error " + c[0] + " " + c[1]);
      Check.equal("2049.16".equals(c[0]) ? 1 : 0, Check.occurrences(trace, "createFid failed"),
          "failure lines of createFid " + c[0] + " " + c[1] + ": " + trace);
    }
    KvStoreClient.setLogLevel("ERROR");

    Check.equal(0, FileHooks.cWrite("/cf/full.dat", new byte[] {4, 5}), "C write");
    ResultHolder exists = new ResultHolder();
    Check.equal(0L, tc.createFid(client, root, "cf/full.dat", 0x10, 0644, 0, exists, null),
        "createFid of an existing file");
    Check.equal(17, exists.error, "its error");
    Check.equal(2L, size("/cf/full.dat"), "data kept");
    Object[][] second = {{false, 17, 2L}, {true, 0, 0L}};
    for (Object[] c : second) {
      ResultHolder o = new ResultHolder();
      long h = tc.createFid2(client, root, "cf/full.dat", 0x10, 0644, 0, (Boolean) c[0], o, null);
      Check.equal((Integer) c[1] == 0, h != 0, "createFid2 overwrite " + c[0]);
      Check.equal(c[1], o.error, "createFid2 error, overwrite " + c[0]);
      if (h != 0) Check.equal(0, tc.closeFile(client, h, false), "closed");
      Check.equal(c[2], size("/cf/full.dat"), "size, overwrite " + c[0]);
    }
    ResultHolder dir = new ResultHolder();
    Check.equal(0L, tc.createFid2(client, root, "cf/a", 0x10, 0644, 0, true, dir, null),
        "createFid2 of a directory");
    Check.equal(21, dir.error, "a directory is never truncated");
  }

  static void symbolicLinks() {
    ResultHolder r = new ResultHolder();
    tc.createSymlink(client, "/c/a/new.dat", "/s/deep/lnk", true, 0x10, 0777, 0, r, null);
    Check.equal(0, r.error, "link with parents");
    Check.equal("/c/a/new.dat", tc.readlink(client, "/s/deep/lnk", new ResultHolder()),
        "its target");
    Check.equal(new byte[] {9, 8, 7, 6, 5}, FileHooks.cRead("/s/deep/lnk"), "read through it");

    int before = FileHooks.requests(FILE_SERVER, SYMLINK);
    FileHooks.failNext(FILE_SERVER, SYMLINK, 116, 1);
    ResultHolder stale = new ResultHolder();
    tc.createSymlink(client, "/x", "/s/stale", false, 0x10, 0777, 0, stale, null);
    Check.equal(0, stale.error, "retried after a stale answer");
    Check.equal(before + 2, FileHooks.requests(FILE_SERVER, SYMLINK), "two link requests");

    // A parent walk that fails ends the call: one walk, no second pass.
    int lookups = FileHooks.requests(FILE_SERVER, LOOKUP) + FileHooks.requests(FILE_SERVER,
        PATH_WALK);
    ResultHolder gone = new ResultHolder();
    tc.createSymlink(client, "/x", "/s/gone/lnk", false, 0x10, 0777, 0, gone, null);
    Check.equal(2, gone.error, "missing parent");
    Check.equal(lookups + 1, FileHooks.requests(FILE_SERVER, LOOKUP)
        + FileHooks.requests(FILE_SERVER, PATH_WALK), "one walk of the missing parent");

    Object[][] cases = {
        // target, link path, parents, error
        {"/x", "/s/deep/lnk", false, 17},
        {"/x", "/s/none/lnk", false, 2},
        {null, "/s/l1", true, 22},
        {"/x", null, true, 22},
        {"/x", "", true, 22},
        {"", "/s/l2", true, 22},
    };
    for (Object[] c : cases) {
      ResultHolder e = new ResultHolder();
      tc.createSymlink(client, (String) c[0], (String) c[1], (Boolean) c[2], 0x10, 0777, 0, e,
          null);
      Check.equal(c[3], e.error, "symlink " + c[0] + " -> " + c[1]);
    }
  }

  static void hardLinks() {
    Check.equal(0, FileHooks.cWrite("/h/src.dat", new byte[] {7, 7}), "source");
    Check.equal(0, FileHooks.cMkdir("/h/into"), "a directory");
    Object[][] cases = {
        // source, destination, error, a path that then holds the data
        {"/h/src.dat", "/h/copy.dat", 0, "/h/copy.dat"},
        {"/h/src.dat", "/h/into", 0, "/h/into/src.dat"},
        {"/h/src.dat", "/h/copy.dat", 17, null},
        {"/h/into", "/h/dir.lnk", 21, null},
        {"/h/src.dat", "/h/src.dat/x", 20, null},
        {"/h/none", "/h/n2", 2, null},
        {"/h/src.dat", "/h/none/x", 2, null},
        {null, "/h/x", 1, null},
        {"/h/src.dat", null, 1, null},
        {"", "/h/x", 22, null},
        {"/h/src.dat", "", 22, null},
    };
    for (Object[] c : cases) {
      ResultHolder r = new ResultHolder();
      tc.createHardlink(client, (String) c[0], (String) c[1], r, null);
      Check.equal(c[2], r.error, "link " + c[0] + " <-> " + c[1]);
      if (c[3] != null) {
        Check.equal(new byte[] {7, 7}, FileHooks.cRead((String) c[3]), "data at " + c[3]);
      }
    }
  }
}
