package com.tesk.jnitest;

import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;

// listdirlite, readdirlite and readdirplus against the simulated cluster;
// the C API's listing of the same directories is the second opinion.
public final class ListingNativesTest {
  static final int FILE_SERVER = 28;
  static final int READDIR = 9;
  static final int PATH_WALK = 21;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "default text");

    Check.equal(0, FileHooks.cMkdir("/ls/sub"), "dirs");
    for (int i = 0; i < 25; ++i) {
      Check.equal(0, FileHooks.cWrite(String.format("/ls/f%02d", i), new byte[i]), "file " + i);
    }
    Check.equal(0, FileHooks.makeLink("lnk", "/ls/f01"), "link");
    Check.equal(0, FileHooks.makeLink("lnk2", "/ls/f02"), "second link");

    pagedLightListing();
    fullListing();
    printedListing();
    liteRequestFlags();
    refusals();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ListingNativesTest");
  }

  static JNIFileStatus[] lite(String path, int[] fid, int count, long cookie, ResultHolder r) {
    return tc.readdirlite(client, path, fid[0], fid[1], fid[2], count, cookie, true, "given", r,
        null);
  }

  static void pagedLightListing() {
    int[] none = {0, 0, 0};
    ResultHolder result = new ResultHolder();
    List<String> paths = new ArrayList<>();
    JNIFileStatus[] page = lite("/ls/", none, 10, 0, result);
    Check.isTrue(page != null, "first page, error " + result.error);
    Check.equal(10, page.length, "first page's size");
    for (JNIFileStatus s : page) paths.add(s.path);
    page = lite("/ls/", none, 10, page[9].cookie, result);
    Check.equal(10, page.length, "second page's size");
    for (JNIFileStatus s : page) paths.add(s.path);
    page = lite("/ls/", none, 0, page[9].cookie, result);
    Check.equal(6, page.length, "the rest");
    for (JNIFileStatus s : page) paths.add(s.path);
    Check.equal("given", page[0].linkText, "the caller's text");

    TreeSet<String> expected = new TreeSet<>();
    for (String line : FileHooks.cList("/ls")) {
      String name = line.split(" ")[0];
      expected.add("/ls/" + name.substring(name.lastIndexOf('/') + 1));
    }
    Check.equal(26, expected.size(), "the C API's entries");
    Check.equal(expected, new TreeSet<>(paths), "pages cover the directory once");
    Check.equal(26, paths.size(), "no entry twice");

    // By fid: the path only prefixes the entries.
    JNIFileStatus[] root = lite("/", none, 0, 0, result);
    JNIFileStatus ls = null;
    for (JNIFileStatus s : root) {
      if (s.path.equals("/ls")) ls = s;
    }
    Check.isTrue(ls != null && ls.isDir, "/ls listed under / without a doubled slash");
    JNIFileStatus[] byFid = lite("/elsewhere", new int[] {ls.cid, ls.cinum, ls.uniq}, 0, 0, result);
    Check.equal(26, byFid.length, "by fid");
    Check.isTrue(byFid[0].path.startsWith("/elsewhere/"), "prefixed by the given path");

    // A vanished directory is asked again when the fid came from a lookup,
    // and reported when the caller gave the fid.
    FileHooks.failNext(FILE_SERVER, READDIR, 2, 1);
    JNIFileStatus[] again = lite("/ls", none, 0, 0, result);
    Check.isTrue(again != null && again.length == 26, "vanished listing retried, error " + result.error);
    FileHooks.failNext(FILE_SERVER, READDIR, 2, 1);
    ResultHolder stale = new ResultHolder();
    Check.equal(null, lite("/ls", new int[] {ls.cid, ls.cinum, ls.uniq}, 0, 0, stale),
        "a given fid is not retried");
    Check.equal(2, stale.error, "its error");
  }

  static void fullListing() {
    ResultHolder result = new ResultHolder();
    JNIFileStatus[] all = tc.readdirplus(client, "/ls", false, false, false, null, result, null);
    Check.isTrue(all != null, "readdirplus, error " + result.error);
    TreeSet<String> mine = new TreeSet<>();
    for (JNIFileStatus s : all) {
      mine.add(s.path.substring(s.path.lastIndexOf('/') + 1) + " " + (s.isDir ? 'D' : 'F') + " "
          + (s.isDir ? 0 : s.size));
      Check.equal("default text", s.linkText, "the client's text without one given");
    }
    TreeSet<String> theirs = new TreeSet<>();
    for (String line : FileHooks.cList("/ls")) {
      String[] parts = line.split(" ");
      String name = parts[0].substring(parts[0].lastIndexOf('/') + 1);
      theirs.add(name + " " + parts[1] + " " + (parts[1].equals("D") ? "0" : parts[2]));
    }
    Check.equal(theirs, mine, "names, kinds and sizes agree with the C API");

    JNIFileStatus[] viaFid = tc.readdirplus(client, "/.tesk::fid::" + all[0].parentCid + "."
        + all[0].parentCinum + "." + all[0].parentUniq, false, false, false, null, result, null);
    Check.isTrue(viaFid != null && viaFid.length == all.length, "by fid path");
    Check.isTrue(viaFid[0].path.startsWith("/.tesk::fid::"), "fid-path prefix");

    JNIFileStatus[] global = tc.readdirplus(client, "/ls", false, true, false, null, result,
        null);
    Check.isTrue(global[0].path.startsWith("/tesk/jni.open/ls/"), "global paths: " + global[0].path);

    // Link targets, one or both of whose lookups fail: such an entry has
    // none, the listing still comes back, and the status is that of the
    // last link looked up.
    JNIFileStatus[] root = tc.readdirplus(client, "/", false, false, false, null, result, null);
    int targets = 0;
    for (JNIFileStatus s : root) {
      if (s.path.equals("/lnk")) Check.equal("/ls/f01", s.passThrough, "link target");
      if (s.passThrough != null) ++targets;
    }
    Check.equal(2, targets, "both targets");
    for (int failing = 1; failing <= 2; ++failing) {
      FileHooks.failNext(FILE_SERVER, PATH_WALK, 13, failing);
      ResultHolder partial = new ResultHolder();
      root = tc.readdirplus(client, "/", false, false, false, null, partial, null);
      Check.isTrue(root != null, "listing with failing links: " + failing);
      targets = 0;
      JNIFileStatus lastLink = null;
      for (JNIFileStatus s : root) {
        if (s.passThrough != null) ++targets;
        if ("FTSymLink".equals(s.fileTypeName)) lastLink = s;
      }
      Check.equal(2 - failing, targets, "failing links have no target: " + failing);
      Check.isTrue(lastLink != null, "links listed");
      Check.equal(lastLink.passThrough == null ? 13 : 0, partial.error,
          "the last link's status, failing " + failing);
    }
  }

  // The lite listings of the Java binding send flag3 false, flag10 true and
  // flag11 false, as decoded by protoc from what the file server received.
  static void liteRequestFlags() throws Exception {
    int[] none = {0, 0, 0};
    ResultHolder result = new ResultHolder();
    Runnable[] listings = {
      () -> lite("/ls", none, 0, 0, result),
      () -> tc.listdirlite(client, "/ls", null, result, null),
    };
    String[] names = {"readdirlite", "listdirlite"};
    for (int i = 0; i < listings.length; ++i) {
      TestHooks.startCapture(1);
      listings[i].run();
      TestHooks.endCapture();
      String sent = AdminHooks.decode("fileserver.proto", "tesk.fs.ReaddirRequest",
          AdminHooks.lastRequest(FILE_SERVER, READDIR));
      for (String flag : new String[] {"flag3: false", "flag10: true", "flag11: false"}) {
        Check.isTrue(sent.contains(flag), names[i] + " sends " + flag + ": " + sent);
      }
    }
  }

  static void printedListing() {
    TestHooks.startCapture(1);
    ResultHolder result = new ResultHolder();
    int status = tc.listdirlite(client, "/ls", null, result, null);
    String out = TestHooks.endCapture();
    Check.equal(0, status, "listdirlite");
    String[] lines = out.split("\n");
    Check.equal(26, lines.length, "one line per entry: " + out);
    TreeSet<String> seen = new TreeSet<>();
    for (String line : lines) {
      Check.isTrue(line.matches("[-d] \\d+\\.\\d+\\.\\d+\t/ls/.*"), "line " + line);
      seen.add(line.substring(0, 1) + line.substring(line.indexOf('\t') + 1));
    }
    Check.isTrue(seen.contains("d/ls/sub") && seen.contains("-/ls/f24"), "type letters");

    TestHooks.startCapture(1);
    Check.equal(2, tc.listdirlite(client, "/none", null, result, null), "missing directory");
    Check.equal("", TestHooks.endCapture(), "nothing printed");
    Check.equal(2, result.error, "its error");

    // A directory in another cluster: 136 with the rest of the path.
    Check.equal(0, FileHooks.makeLink("farls", "/tesk/far.cluster/data"), "link");
    ResultHolder far = new ResultHolder();
    TestHooks.startCapture(1);
    Check.equal(136, tc.listdirlite(client, "/farls/sub", null, far, null), "another cluster");
    Check.equal("", TestHooks.endCapture(), "nothing printed there");
    Check.equal(136, far.error, "its error");
    Check.equal("/tesk/far.cluster/data/sub", far.trailpath, "the trail");
  }

  static void refusals() {
    KvStoreClient.setLogLevel("DEBUG");
    Object[] badPaths = {"", null};
    for (Object path : badPaths) {
      TestHooks.startCapture(2);
      ResultHolder r = new ResultHolder();
      Check.equal(22, tc.listdirlite(client, (String) path, null, r, null), "listdirlite bad");
      Check.equal(22, r.error, "listdirlite bad error");
      r = new ResultHolder();
      Check.equal(null, lite((String) path, new int[3], 0, 0, r), "readdirlite bad");
      Check.equal(22, r.error, "readdirlite bad error");
      r = new ResultHolder();
      Check.equal(null, tc.readdirplus(client, (String) path, false, false, false, null, r, null),
          "readdirplus bad");
      Check.equal(22, r.error, "readdirplus bad error");
      String trace = TestHooks.endCapture();
      if (path == null) continue;
      // An empty path is refused after the call's line.
      String[][] lines = {
          {"listdirlite: name  ", "listdirlite failed, invalid path, path name length of 0"},
          {"readdirlite: fid 0.0.0 count 0 cookie 0 name ",
              "readdirlite failed, invalid path, path name length of 0"},
          {" -- Enter JNI readdirplus -- ",
              "readdirplus failed, invalid path, path name length of 0"},
      };
      for (String[] l : lines) {
        int call = trace.indexOf(l[0]);
        Check.isTrue(call >= 0 && call < trace.indexOf(l[1]), "call line, then " + l[1] + ": "
            + trace);
      }
    }

    // A failed look-up ends the call with its own line only: the failure
    // line is that of a directory read.
    TestHooks.startCapture(2);
    ResultHolder r = new ResultHolder();
    Check.equal(null, tc.readdirplus(client, "/none", false, false, false, null, r, null),
        "missing");
    Check.equal(2, r.error, "missing's error");
    ResultHolder lr = new ResultHolder();
    Check.equal(null, lite("/none", new int[3], 0, 0, lr), "missing, lite");
    Check.equal(2, lr.error, "missing's error, lite");
    String trace = TestHooks.endCapture();
    for (String name : new String[] {"readdirlite", "readdirplus"}) {
      Check.isTrue(trace.contains(name + ": LookupFid rpc failed for dir /none, error = 2"),
          name + "'s look-up line: " + trace);
      Check.isTrue(!trace.contains(name + " failed for dir /none"),
          name + " without a failure line: " + trace);
    }
    KvStoreClient.setLogLevel("ERROR");

    // A refused user: listdirlite answers the thread-user step's status as
    // it is, the result object its magnitude.
    TeskUserInfo stranger = Identity.user(0x7ffe1234L, true, new int[] {9}, new byte[] {4, 5});
    ResultHolder refused = new ResultHolder();
    Check.equal(-13, tc.listdirlite(client, "/ls", null, refused, stranger), "refused user");
    Check.equal(13, refused.error, "refused user's error");
  }
}
