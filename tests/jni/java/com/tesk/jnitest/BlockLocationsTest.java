package com.tesk.jnitest;

import com.tesk.fs.jni.JNIBlockLocation;
import com.tesk.fs.jni.TeskClient;
import com.tesk.kvstore.KvStoreClient;
import java.util.ArrayList;
import java.util.List;

// getBlockInfo against files of 1 MiB chunks whose second chunk lives in
// another container ("fs1.sim"; the root volume is on "fs2.sim").
public final class BlockLocationsTest {
  static final long MB = 1 << 20;
  static final long PIECE = 65536;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cMkdir("/b"), "directory");
    chunkedFile("/b/in.dat", true);
    chunkedFile("/b/out.dat", false);

    dataInPrimary();
    dataInChunksOnly();
    nothingToDescribe();
    traceLines();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("BlockLocationsTest");
  }

  // Two and a half chunks, the second one moved to container 3100.
  static void chunkedFile(String path, boolean dataInPrimary) {
    Check.equal(0, FileHooks.cWrite(path, new byte[0]), "created " + path);
    Check.equal(0, FileHooks.setLayout(path, MB, dataInPrimary), "layout of " + path);
    Check.equal(0, FileHooks.cWrite(path, new byte[(int) (5 * MB / 2)]), "written " + path);
    Check.equal(0, FileHooks.moveChunk(path, 1), "chunk moved in " + path);
  }

  // "offset+length@host" of each element.
  static List<String> shape(JNIBlockLocation[] blocks) {
    List<String> out = new ArrayList<>();
    for (JNIBlockLocation b : blocks) {
      out.add(b.offset + "+" + b.length + "@" + String.join(",", b.hosts));
    }
    return out;
  }

  static JNIBlockLocation[] blocks(String path, long offset, long length, boolean usePrimary,
      boolean counts, boolean includeEmpty, ResultHolder r) {
    return tc.getBlockInfo(client, path, offset, length, usePrimary, counts, includeEmpty, r);
  }

  static void dataInPrimary() {
    Object[][] cases = {
        // offset, length, use primary, elements
        {0L, 3 * MB, false, List.of("0+1048576@fs2.sim", "1048576+1048576@fs1.sim",
            "2097152+1048576@fs2.sim")},
        {0L, 3 * MB, true, List.of("0+65536@fs2.sim", "65536+983040@fs2.sim",
            "1048576+1048576@fs1.sim", "2097152+1048576@fs2.sim")},
        // The chunk count of the range is one chunk size's worth: a short
        // range over a boundary is described up to the boundary.
        {MB - 10, 21L, false, List.of("1048566+10@fs2.sim")},
        {MB + 7, 1L, true, List.of("1048583+1@fs1.sim")},
    };
    for (Object[] c : cases) {
      ResultHolder r = new ResultHolder();
      JNIBlockLocation[] got =
          blocks("/b/in.dat", (Long) c[0], (Long) c[1], (Boolean) c[2], false, false, r);
      String what = "range " + c[0] + "+" + c[1] + " use primary " + c[2];
      Check.isTrue(got != null, what + ", error " + r.error);
      Check.equal(c[3], shape(got), what);
      Check.equal(0, r.error, what + " error");
      for (JNIBlockLocation b : got) {
        Check.equal(0L, b.blockCount, "no block counts asked for");
        Check.equal(b.hosts[0].equals("fs1.sim") ? 3100 : 3001, b.cid, "fid of " + b.offset);
        Check.isTrue(b.master.startsWith(b.hosts[0] + ":"), "master of " + b.offset + ": "
            + b.master);
      }
    }
  }

  static void dataInChunksOnly() {
    ResultHolder r = new ResultHolder();
    JNIBlockLocation[] without = blocks("/b/out.dat", 0, 10, false, true, false, r);
    Check.equal(List.of("0+10@fs2.sim"), shape(without), "empty primary left out");
    JNIBlockLocation[] with = blocks("/b/out.dat", 0, 10, false, true, true, r);
    Check.equal(List.of("0+10@fs2.sim", "0+10@fs2.sim"), shape(with), "empty primary included");
    Check.isTrue(with[0].cinum != with[1].cinum, "the primary fid, then the chunk's");
    Check.equal(0, r.error, "no error");

    // A range starting past the first 64 KiB: the walk's extra element
    // does not fit the array and is left out.
    JNIBlockLocation[] later = blocks("/b/out.dat", MB + 5, 10, false, false, false, r);
    Check.equal(List.of("1048581+10@fs1.sim"), shape(later), "a range in the second chunk");

    // A directory is one piece.
    Check.equal(0, blocks("/b", 0, 10, false, false, false, r).length, "directory, no primary");
    Check.equal(1, blocks("/b", 0, 10, false, false, true, r).length, "directory with primary");
  }

  // Each located chunk names its first server; an empty path is refused
  // with the listing's text.
  static void traceLines() {
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    JNIBlockLocation[] got = blocks("/b/in.dat", 0, 3 * MB, false, false, false,
        new ResultHolder());
    ResultHolder empty = new ResultHolder();
    JNIBlockLocation[] none = blocks("", 0, 1, false, false, false, empty);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.isTrue(got != null && got.length == 3, "three chunks");
    Check.equal(null, none, "an empty path");
    Check.equal(22, empty.error, "its error");
    String[] lines = {
        "Location fs2.sim:", "for chunk 0, offset 65536",
        "Location fs1.sim:", "for chunk 1, offset 1048576",
        "for chunk 2, offset 2097152",
        "readdirplus failed, invalid path, path name length of 0"};
    for (String line : lines) Check.isTrue(trace.contains(line), "trace line " + line);
    // Only the enter line is a long text (INFO pieces); the others are
    // single records of their own level.
    Object[][] records = {
        {" INFO JniCommon ", ":-- Enter JNI getBlockInfo --  /b/in.dat, start 0", 1},
        {" DEBUG JniCommon ", "-- Exit getBlockInfo --  /b/in.dat, start 0", 1},
        {" DEBUG JniCommon ", ", numChunks 3, fsize ", 1},
        {" DEBUG JniCommon ", ", chunk 1 offset 1048576, reqOff 1048576, fidlen ", 1},
        {" DEBUG JniCommon ", "for chunk 2, offset 2097152", 1},
        {" ERROR JniCommon ", "readdirplus failed, invalid path, path name length of 0", 1},
    };
    for (Object[] r : records) {
      Check.equal(r[2], Check.records(trace, (String) r[0], (String) r[1]),
          r[0] + "records of \"" + r[1] + "\": " + trace);
    }
  }

  static void nothingToDescribe() {
    Object[][] cases = {
        // path, offset, length, error
        {"/b/in.dat", 5 * MB / 2, 1L, 0},
        {"/b/in.dat", 3 * MB, 1L, 0},
        {"/b/none.dat", 0L, 1L, 2},
        {"", 0L, 1L, 22},
        {null, 0L, 1L, 0},
        {"/b/in.dat", -1L, 1L, 22},
    };
    for (Object[] c : cases) {
      ResultHolder r = new ResultHolder();
      Check.equal(null, blocks((String) c[0], (Long) c[1], (Long) c[2], false, false, false, r),
          "blocks of " + c[0] + " at " + c[1]);
      Check.equal(c[3], r.error, "error of " + c[0] + " at " + c[1]);
    }
  }
}
