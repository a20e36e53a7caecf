package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;

// The C API's view of the cluster the drivers started, and the fault
// switchboard of its servers: what the file natives are compared with.
public final class FileHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private FileHooks() {}

  // TestHooks.startLocatedCluster whose created files hold data (stopped
  // by TestHooks.stopCluster).
  public static native int startCluster();

  // Starts the cluster and opens a client of `tc` on it; `trace` is the
  // client's trace setting.
  public static long openClientOnCluster(TeskClient tc, String trace) {
    Check.isTrue(startCluster() > 0, "cluster started");
    return openClient(tc, trace);
  }

  // Another client of `tc` on the cluster started before.
  public static long openClient(TeskClient tc, String trace) {
    String[] versions = TestHooks.nativeVersions();
    ResultHolder opened = new ResultHolder();
    long client = tc.OpenClient2("jni.open", null, null, null, trace, false,
        new FennClientInitParams(), versions[0], versions[1], true, opened);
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
  // The root directory's fid text of the cluster's root volume.
  public static native String rootFid();
  // The next `count` answers of (program, procedure) carry `status`.
  public static native void failNext(int program, int procedure, int status, int count);
  // The next `count` calls of (program, procedure) are carried out, then
  // answered with `status`, as when a reply was lost and a retry answered.
  public static native void appliedThenStatus(int program, int procedure, int status, int count);
  // A symbolic link `name` in the root directory: 0 or the error.
  public static native int makeLink(String name, String target);
  public static native int requests(int program, int procedure);
  // Gives the empty file at `path` its chunking: 0 or 2.
  public static native int setLayout(String path, long chunkSize, boolean dataInPrimary);
  // Moves chunk `index` of the file at `path` into container 3100, served
  // by "fs1.sim" alone: 0 or the error.
  public static native int moveChunk(String path, int index);
  // How the simulated server keeps the data of `path`: {compress,
  // compression type, chunk size, wire security, disk flush, carried flag,
  // the data store's chunk size (-1: no data kept)}, or null.
  public static native long[] dataHandling(String path);
  // Whether the simulated cluster holds snapshot `name` of the volume.
  public static native boolean hasSnapshot(int volumeId, String name);
  // "<status>:<cid>,<cid>..." of a serialized ContainerLookupResponse, or
  // null when it does not parse.
  public static native String containerInfoCids(byte[] response);
  // The location server's cluster group: clusters of these names.
  public static native void setClusterGroup(String[] names);
  // "<status>:<name>,<name>..." of a serialized ClusterGroupListResponse,
  // or null when it does not parse.
  public static native String clusterGroupNames(byte[] response);
}
