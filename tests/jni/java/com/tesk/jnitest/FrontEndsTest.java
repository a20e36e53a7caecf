package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.TeskClient;
import java.util.Arrays;
import java.util.TreeSet;

// Two front ends, one truth: the same operations through the hdfs* C API
// (a client of its own) and through the natives, on the same simulated
// state, give the same statuses, listings and errors, and each front end
// sees what the other made (names each client has looked up stay in its
// own path cache for the cache's lifetime, so only new names are compared
// after a change).
public final class FrontEndsTest {
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cWrite("/fe/dir/f1", new byte[1234]), "state");
    Check.equal(0, FileHooks.cWrite("/fe/file", new byte[77]), "state");
    Check.equal(0, FileHooks.cMkdir("/fe/dir/sub"), "state");

    statuses();
    listings();
    failures();
    changesSeenByTheOther();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("FrontEndsTest");
  }

  // "errno kind size permissions" through each front end.
  static String cStatus(String path) {
    long[] s = FileHooks.cStat(path);
    return s[0] != 0 ? "error " + s[0] : "0 " + (char) s[1] + " " + s[2] + " " + (s[3] & 07777);
  }

  static String javaStatus(String path) {
    ResultHolder r = new ResultHolder();
    JNIFileStatus s = tc.getattr(client, path, false, null, r, null);
    if (s == null) return "error " + r.error;
    return "0 " + (s.isDir ? 'D' : 'F') + " " + (s.isDir ? 0 : s.size) + " " + (s.mode & 07777);
  }

  static void statuses() {
    String[] paths = {"/fe", "/fe/dir", "/fe/dir/f1", "/fe/file", "/fe/none", "/fe/file/below",
        "/fe/none/below"};
    for (String path : paths) {
      Check.equal(cStatus(path), javaStatus(path), "status of " + path);
    }
  }

  static TreeSet<String> cListing(String path) {
    TreeSet<String> out = new TreeSet<>();
    for (String line : FileHooks.cList(path)) {
      String[] f = line.split(" ");
      String name = f[0].substring(f[0].lastIndexOf('/') + 1);
      out.add(name + " " + f[1] + " " + (f[1].equals("D") ? "0" : f[2]));
    }
    return out;
  }

  static TreeSet<String> javaListing(String path) {
    ResultHolder r = new ResultHolder();
    JNIFileStatus[] entries = tc.readdirplus(client, path, false, false, false, null, r, null);
    Check.isTrue(entries != null, "listing of " + path + ", error " + r.error);
    TreeSet<String> out = new TreeSet<>();
    for (JNIFileStatus e : entries) {
      String name = e.path.substring(e.path.lastIndexOf('/') + 1);
      out.add(name + " " + (e.isDir ? "D" : "F") + " " + (e.isDir ? 0 : e.size));
    }
    return out;
  }

  static void listings() {
    for (String path : new String[] {"/fe", "/fe/dir", "/fe/dir/sub"}) {
      Check.equal(cListing(path), javaListing(path), "listing of " + path);
    }
  }

  // Operations on the same state, most of them refused: the same outcome.
  static void failures() {
    Object[][] cases = {
        {"rename", "/fe/none", "/fe/other"},
        {"rename", "/fe/file", "/fe/none/x"},
        {"delete", "/fe/none", null},
        {"delete", "/fe/dir", null},
        {"open", "/fe/dir/f1", null},
        {"open", "/fe/none", null},
        {"mkdir", "/fe/file/sub", null},
    };
    for (Object[] c : cases) {
      String op = (String) c[0], a = (String) c[1], b = (String) c[2];
      int cError, javaError;
      ResultHolder r = new ResultHolder();
      switch (op) {
        case "rename":
          cError = FileHooks.cRename(a, b);
          javaError = tc.rename(client, a, b, r, null);
          break;
        case "delete":
          cError = FileHooks.cDelete(a, false);
          javaError = tc.remove(client, a, false, null, r, null);
          break;
        case "open": {
          cError = FileHooks.cOpenRead(a);
          InodeAttributes attrs = tc.open(client, a, null, r, null);
          if (attrs != null) tc.closeFile(client, attrs.filePtr, false);
          javaError = attrs != null ? 0 : r.error;
          break;
        }
        default:
          cError = FileHooks.cMkdir(a);
          javaError = tc.mkdirs(client, a, 0x10, 0755, false, 0, r, false, true, null);
      }
      Check.equal(cError, javaError, op + " " + a + " " + b + ": the same error");
    }
    statuses();
    listings();
  }

  static void changesSeenByTheOther() {
    Check.equal(0, tc.mkdirs(client, "/fe/j/k", 0x10, 0750, false, 0, new ResultHolder(), false,
        true, null), "directories from Java");
    Check.equal("0 D 0 488", cStatus("/fe/j/k"), "seen through C");
    Check.equal(0, FileHooks.cRename("/fe/dir/f1", "/fe/j/k/f1"), "renamed through C");
    Check.equal("0 F 1234 " + (FileHooks.cStat("/fe/j/k/f1")[3] & 07777),
        javaStatus("/fe/j/k/f1"), "seen from Java");
    Check.equal(0, tc.rename(client, "/fe/j", "/fe/moved", new ResultHolder(), null),
        "renamed from Java");
    Check.equal("error 2", cStatus("/fe/j"), "gone through C");
    Check.equal(0, tc.remove(client, "/fe/moved", true, null, new ResultHolder(), null),
        "removed from Java");
    Check.equal("error 2", cStatus("/fe/moved/k/f1"), "gone through C");
    Check.equal(Arrays.asList("dir D 0", "file F 77"),
        Arrays.asList(cListing("/fe").toArray(new String[0])), "what is left, through C");
    listings();
  }
}
