package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskFileCount;
import com.tesk.kvstore.KvStoreClient;
import java.nio.ByteBuffer;
import java.util.Arrays;

// getattr, getAttrs, getPathFromFid, NewFidPath, fileCount, adviseFile and
// flushJniBuffers against the simulated cluster and the C API.
public final class FileStatusNativesTest {
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "default text");

    Check.equal(0, FileHooks.cMkdir("/s/d1/d2"), "dirs");
    Check.equal(0, FileHooks.cWrite("/s/f", new byte[1234]), "file");
    Check.equal(0, FileHooks.cWrite("/s/d1/g", new byte[10]), "file in d1");
    Check.equal(0, FileHooks.cWrite("/s/d1/d2/h", new byte[20]), "file in d2");
    Check.equal(0, FileHooks.makeLink("slink", "/s/f"), "link");

    statuses();
    openFiles();
    counts();
    entriesOfAnotherContainer();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("FileStatusNativesTest");
  }

  static void statuses() throws Exception {
    ResultHolder result = new ResultHolder();
    JNIFileStatus f = tc.getattr(client, "/s/f", false, null, result, null);
    Check.isTrue(f != null, "getattr, error " + result.error);
    long[] stat = FileHooks.cStat("/s/f");
    Check.equal(stat[2], f.size, "size as the C API sees it");
    Check.equal((short) stat[3], f.mode, "mode as the C API sees it");
    Check.isTrue(f.isFile && !f.isDir, "a file");
    Check.equal("/s/f", f.path, "path");
    Check.equal("/tesk/jni.open/s/f",
        tc.getattr(client, "/s/f", true, null, result, null).path, "global path");
    Check.isTrue(tc.getattr(client, "/s/d1", false, null, result, null).isDir, "a directory");
    JNIFileStatus link = tc.getattr(client, "/slink", false, "mine", result, null);
    Check.equal("/s/f", link.passThrough, "the link itself, with its target");
    Check.isTrue(!link.isFile, "the link is not followed");
    Check.equal("mine", link.linkText, "the caller's text");

    Object[][] refused = {{"/s/none", 2}, {"", 22}};
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, tc.getattr(client, (String) c[0], false, null, r, null),
          "getattr " + c[0]);
      Check.equal(c[1], r.error, "getattr error " + c[0]);
    }
    ResultHolder untouched = new ResultHolder();
    Check.equal(null, tc.getattr(client, null, false, null, untouched, null), "null path");
    Check.equal(0, untouched.error, "null path leaves the result alone");

    // The enter line is a long text (INFO pieces), the exit line a record.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    tc.getattr(client, "/s/f", false, null, new ResultHolder(), null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(1, Check.records(trace, " INFO JniCommon ", ": -- Enter JNI getattr -- /s/f"),
        "enter: " + trace);
    Check.equal(1, Check.records(trace, " DEBUG JniCommon ", " -- Exit JNI getattr -- /s/f"),
        "exit: " + trace);

    Check.equal("/s/f", tc.getPathFromFid(client, null, f.cid, f.cinum, f.uniq, null, false,
        false), "path of a fid");
    JNIFileStatus d2 = tc.getattr(client, "/s/d1/d2", false, null, result, null);
    Check.equal("/s/d1/d2", tc.getPathFromFid(client, null, d2.cid, d2.cinum, d2.uniq, null,
        true, false), "path of a directory fid");
    Check.equal(null, tc.getPathFromFid(client, null, f.cid, 999999, 1, null, false, false),
        "path of a missing fid");
    pathsAsTheUserNamed(f);
    Check.equal(0, tc.NewFidPath(client, null, f.cid, f.cinum, f.uniq, null, "/s/f", true),
        "fid path recorded");
    Check.equal(22, tc.NewFidPath(client, null, f.cid, f.cinum, f.uniq, null, null, true),
        "no path");
  }

  // The uid of the credentials of the last path-of-a-fid request.
  static long lastPathRequestUid() throws Exception {
    Sim.Answer requests = Sim.call("requests", 28, 20);
    Check.isTrue(requests.size() > 0, "a path request sent");
    String sent = Protoc.decode("fileserver.proto", "tesk.fs.GetPathForFidRequest",
        requests.bytes(requests.size() - 1));
    java.util.List<String> uid = Protoc.values(sent.substring(sent.indexOf("creds {")), "uid");
    return uid.isEmpty() ? -1 : Long.parseLong(uid.get(0));
  }

  // A user name decides whom the path is asked as: the client's own user
  // answers, a user this client may not act as and a name that does not
  // resolve give no path, and nothing is asked for them.
  static void pathsAsTheUserNamed(JNIFileStatus f) throws Exception {
    Check.equal("/s/f", tc.getPathFromFid(client, null, f.cid, f.cinum, f.uniq, null, false,
        false), "path as the default user");
    long own = lastPathRequestUid();
    String me = System.getProperty("user.name");
    Check.equal("/s/f", tc.getPathFromFid(client, me, f.cid, f.cinum, f.uniq, null, false,
        false), "path as the user named");
    Check.equal(own, lastPathRequestUid(), "asked as the user named");
    int sent = Sim.call("requests", 28, 20).size();
    String[] refused = me.equals("nobody") ? new String[] {"no-such-user-probe"}
                                           : new String[] {"no-such-user-probe", "nobody"};
    for (String name : refused) {
      Check.equal(null, tc.getPathFromFid(client, name, f.cid, f.cinum, f.uniq, null, false,
          false), "a path asked as " + name);
    }
    Check.equal(sent, Sim.call("requests", 28, 20).size(), "nothing asked for them");
  }

  static void openFiles() {
    ResultHolder result = new ResultHolder();
    InodeAttributes attrs = tc.open(client, "/s/f", null, result, null);
    Check.isTrue(attrs != null, "open, error " + result.error);
    InodeAttributes filled = new InodeAttributes(0, 0, 0, 0, 0, false, 0);
    Check.equal(1234L, tc.getAttrs(client, attrs.filePtr, filled), "size of the open file");
    Check.equal(attrs.filePtr, filled.filePtr, "handle filled in");
    Check.equal(attrs.cinum, filled.cinum, "fid filled in");
    Check.equal(-1L, tc.getAttrs(client, attrs.filePtr, null), "no object");

    // Buffered bytes reach the server with flushJniBuffers.
    Page p = new Page();
    p.allocateByteBuf(8192, false, false);
    p.pageId = 0;
    p.validStart = 0;
    p.validLen = 1234;
    byte[] data = new byte[1234];
    Arrays.fill(data, (byte) 5);
    ByteBuffer view = p.bbuf.duplicate();
    view.put(data);
    Check.equal(0, tc.writeRPC(client, attrs.filePtr, new Page[] {p}, 0, false, null), "write");
    Check.equal(0, tc.flushJniBuffers(client, attrs.filePtr, 0), "flush");
    Check.equal(data, FileHooks.cRead("/s/f"), "flushed bytes seen by the C API");
    Check.equal(0, tc.adviseFile(client, attrs.filePtr, 1, 0, 0, null), "other advice ignored");
    Check.equal(0, tc.adviseFile(client, attrs.filePtr, 0, 0, 0, null), "range not needed");
    p.releaseMemory(p.bbuf, false, false);

    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    Check.equal(0, tc.closeFile(client, attrs.filePtr, true), "closed");
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.isTrue(trace.contains(" -- Enter JNI closeFile -- /s/f"), "enter line: " + trace);
    Check.isTrue(trace.contains(" -- Exit JNI closeFile -- /s/f"), "the exit line names the file: "
        + trace);
    Check.equal(-1L, tc.getAttrs(client, attrs.filePtr, filled), "closed file's attributes");
    Check.equal(9, tc.flushJniBuffers(client, attrs.filePtr, 0), "flush of a closed file");
    Check.equal(9, tc.adviseFile(client, attrs.filePtr, 0, 0, 0, null), "advice on a closed file");
  }

  static void counts() {
    ResultHolder result = new ResultHolder();
    TeskFileCount tree = tc.fileCount(client, "/s", result, null);
    Check.isTrue(tree != null, "count, error " + result.error);
    // /s, d1, d2 and the files f, g, h.
    Check.equal(6L, tree.total, "total");
    Check.equal(3L, tree.directories, "directories");
    Check.equal(3L, tree.files, "files");
    TeskFileCount root = tc.fileCount(client, "/", result, null);
    Check.equal(1L, root.symlinks, "the link in the root");
    TeskFileCount one = tc.fileCount(client, "/s/f", result, null);
    Check.equal(1L, one.total, "a file alone");
    Check.equal(1L, one.files, "a file alone is a file");
    Object[][] refused = {{"/s/none", 2}, {"", 22}, {null, 22}};
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, tc.fileCount(client, (String) c[0], r, null), "count " + c[0]);
      Check.equal(c[1], r.error, "count error " + c[0]);
    }
  }

  // A directory's entries whose inodes container 3200 holds: getattr
  // answers what the listing shows.
  static void entriesOfAnotherContainer() {
    Sim.call("add-container", 3200);
    Check.equal(0, Sim.call("make", "/x", 2, 0755, "").integer(0), "directory");
    Check.equal(0, Sim.call("make", "/x/d", 2, 0750, "", 3200).integer(0), "its directory");
    Check.equal(0, Sim.call("make", "/x/f", 1, 0640, "", 3200).integer(0), "its file");
    Check.equal(0, Sim.call("make", "/x/d/g", 1, 0600, "").integer(0), "a file below");
    ResultHolder listed = new ResultHolder();
    JNIFileStatus[] entries = tc.readdirplus(client, "/x", false, false, false, null, listed,
        null);
    Check.isTrue(entries != null && entries.length == 2, "listed, error " + listed.error);
    for (JNIFileStatus entry : entries) {
      String path = "/x/" + entry.path.substring(entry.path.lastIndexOf('/') + 1);
      ResultHolder r = new ResultHolder();
      JNIFileStatus got = tc.getattr(client, path, false, null, r, null);
      Check.isTrue(got != null, "getattr of " + path + ", error " + r.error);
      Check.equal(3200, got.cid, "container of " + path);
      Check.equal(entry.cinum, got.cinum, "inode of " + path + " as listed");
      Check.equal(entry.mode, got.mode, "mode of " + path + " as listed");
      Check.equal(entry.isDir, got.isDir, "kind of " + path + " as listed");
    }
    ResultHolder r = new ResultHolder();
    JNIFileStatus below = tc.getattr(client, "/x/d/g", false, null, r, null);
    Check.isTrue(below != null && below.isFile, "getattr below, error " + r.error);
    Check.equal(3200, below.cid, "a file below keeps its directory's container");
  }
}
