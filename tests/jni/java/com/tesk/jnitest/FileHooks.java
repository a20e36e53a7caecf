package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;

// The file-system C API of the library (natives of the test hooks library,
// each on a connection of its own) and the simulated cluster's namespace
// and switchboard: what the file natives are compared with.
public final class FileHooks {
  static {
    Library.load();
  }

  private FileHooks() {}

  // TestHooks.startLocatedCluster whose created files hold data (stopped
  // by TestHooks.stopCluster).
  public static int startCluster() {
    return Sim.start("located", false, true);
  }

  // Starts the cluster and opens a client of `tc` on it; `trace` is the
  // client's trace setting.
  public static long openClientOnCluster(TeskClient tc, String trace) {
    Check.isTrue(startCluster() > 0, "cluster started");
    return openClient(tc, trace);
  }

  // Another client of `tc` on the cluster started before.
  public static long openClient(TeskClient tc, String trace) {
    return openClient(tc, trace, new FennClientInitParams());
  }

  // The same with the options object given; `text` is the client's
  // default text.
  public static long openClient(TeskClient tc, String text, FennClientInitParams params) {
    String[] versions = Library.versions();
    ResultHolder opened = new ResultHolder();
    long client = tc.OpenClient2("jni.open", null, null, null, text, false, params, versions[0],
        versions[1], true, opened);
    Check.isTrue(client != 0, "client opened, error " + opened.error);
    return client;
  }

  // Through hdfsConnectNewInstance("default"): 0 or the errno.
  public static native int cWrite(String path, byte[] data);
  // The file's bytes, or null.
  public static native byte[] cRead(String path);
  // {errno, kind ('F' or 'D'), size, permission bits}.
  public static native long[] cStat(String path);
  public static native int cMkdir(String path);
  // hdfsRename, hdfsDelete and an hdfsOpenFile for reading (closed at
  // once): 0 or the errno.
  public static native int cRename(String from, String to);
  public static native int cDelete(String path, boolean recursive);
  public static native int cOpenRead(String path);
  // "<path> <kind> <size>" of each entry of the directory, or null.
  public static native String[] cList(String path);
  // Timed C calls for the benchmarks (nanoseconds, or -errno): `total`
  // bytes written to a new file in hdfsWrite calls of `chunk` bytes, the
  // whole file read back in hdfsRead calls of `chunk` bytes, and `count`
  // hdfsGetPathInfo calls of one path.
  public static native long cWriteTimed(String path, long total, int chunk);
  public static native long cReadTimed(String path, int chunk);
  public static native long cGetattrTimed(String path, int count);
  // hdfsSetRpcTimeout: the process's call time-out over all tries of a
  // call: 0 or -1.
  public static native int cSetRpcTimeout(int seconds);

  // The root directory's fid text of the cluster's root volume.
  public static String rootFid() {
    return "3001.16.2";
  }

  // The next `count` answers of (program, procedure) carry `status`.
  public static void failNext(int program, int procedure, int status, int count) {
    Sim.call("fail", program, procedure, status, count);
  }

  // The next `count` calls of (program, procedure) are carried out, then
  // answered with `status`, as when a reply was lost and a retry answered.
  public static void appliedThenStatus(int program, int procedure, int status, int count) {
    Sim.call("applied", program, procedure, status, count);
  }

  // A symbolic link `name` in the root directory: 0 or the error.
  public static int makeLink(String name, String target) {
    return Sim.call("make", "/" + name, 3, 0777, target).integer(0);
  }

  public static int requests(int program, int procedure) {
    return TestHooks.requests(program, procedure);
  }

  // Gives the empty file at `path` its chunking: 0 or 2.
  public static int setLayout(String path, long chunkSize, boolean dataInPrimary) {
    return Sim.call("set-layout", path, chunkSize, dataInPrimary).integer(0);
  }

  // Moves chunk `index` of the file at `path` into container 3100, served
  // by "fs1.sim" alone: 0 or the error.
  public static int moveChunk(String path, int index) {
    return Sim.call("move-chunk", path, index).integer(0);
  }

  // How the simulated server keeps the data of `path`: {compress,
  // compression type, chunk size, wire security, disk flush, carried flag,
  // the data store's chunk size (-1: no data kept)}, or null.
  public static long[] dataHandling(String path) {
    Sim.Answer kept = Sim.call("data-handling", path);
    if (kept.isNull(0)) return null;
    long[] out = new long[kept.size()];
    for (int i = 0; i < out.length; ++i) out[i] = kept.number(i);
    return out;
  }

  // Whether the simulated cluster holds snapshot `name` of the volume.
  public static boolean hasSnapshot(int volumeId, String name) {
    return Sim.call("has-snapshot", volumeId, name).integer(0) != 0;
  }

  // The location server's cluster group: clusters of these names.
  public static void setClusterGroup(String[] names) {
    Sim.call("cluster-group", (Object) names);
  }
}
