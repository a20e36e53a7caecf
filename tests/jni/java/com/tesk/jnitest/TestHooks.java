package com.tesk.jnitest;

// Native hooks of the test library: the simulated cluster, the library's
// own client and C++ results to compare with.
public final class TestHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private TestHooks() {}

  // Starts a simulated cluster of one node; its port.
  public static native int startCluster();
  public static native void stopCluster();
  public static native int echoProgram();
  // A call of the library's client (RPC slot 0) to 127.0.0.1:port: the
  // error, with the reply in reply[0].
  public static native int libraryCall(int port, int program, int procedure, byte[] request,
                                       byte[][] reply);
  public static native byte[] cppDecrypt(byte[] key, byte[] data);
  public static native long cppTicketCapabilityMask(byte[] ticket);
  public static native long cppTicketUid(byte[] ticket);
  // Support-layer checks that need native records: each returns null when
  // all held, else what differed.
  public static native String checkSupportLayer(Object result, Object userInfo);
  // Result objects of the support layer (after checkSupportLayer).
  public static native Object makeFsStatus(long capacity, long used);
  public static native Object makeBlockLocation();
  // File statuses of `cls` built from attribute records by kind: 0 a
  // regular file as a file server describes it, 1 a table, 2 a volume link
  // (see jni_test_hooks.cpp); the client's default text for the build is
  // `defaultText`, its path prefix "/tesk/jni.status/".
  public static native Object makeFileStatus(Class<?> cls, int kind, String path,
                                             String passThrough, boolean fullPath, String name,
                                             String link, String defaultText);
  public static native Object makeFileStatusLite(Class<?> cls, int kind, String name, String link,
                                                 String defaultText);
  // The open file: fid 4000000000.77.4294967295, size 2^40 + 5, chunk size
  // 2^33, compressed.
  public static native Object makeInodeAttr(Class<?> cls, boolean nullInode);
  public static native long fillInodeAttr(Object attributes);
  public static native long openInodeAddress();
  public static native String checkRowRecords(Object get, Object put, Object incompleteTracker);
  // A cluster "jni.open" whose root volume the location server of its
  // first node finds on its second, and whose location server alone knows
  // user "jni.lsonly" (uid 52525, groups 52526 and 52527) and group
  // "jni.lsgroup" (gid 52528); TESK_HOME names its install folder, which
  // holds the client properties too. The location server's port.
  public static native int startLocatedCluster(String unused);
  // The same cluster, secure, in two steps: its install folder and the
  // environment naming it (TESK_HOME, and the process user's ticket file in
  // TESK_TICKETFILE_LOCATION), 0 or -1; then its nodes, the location
  // server's port. The simulated servers share this process's RPC layer, so
  // the library's start-up must come between the two (see
  // SecureClientOpenTest).
  public static native int prepareSecureCluster();
  public static native int startPreparedCluster();
  // {requests the cluster's nodes received for (program, procedure), those
  // of them that came encrypted}.
  public static native int[] callsOf(int program, int procedure);
  // {build version, patch version} of the native library.
  public static native String[] nativeVersions();
  public static native int clientUsers(long client);
  public static native long clientScanPrefetch(long client);
  public static native int clientCount();
  // A getattr of the client's root through its call loop: the error.
  public static native int getattrRoot(long client);
  // 0 when a native thread could attach to the JVM, call it and detach.
  public static native int attachFromNativeThread();
  // The shared routines on "jni.open" (after startLocatedCluster): see
  // jni_test_hooks.cpp for the fixture prepareRoutines makes.
  public static native void prepareRoutines(String color, String zk);
  public static native String xattrByPath(long client, String path, String name);
  public static native String readlinkOfPath(long client, String path);
  public static native String zkText(long client, boolean useCache);
  public static native long[] clusterSpace(long client);
  public static native int[] policyUnion(int[] a, int[] b);
  public static native int[] countTypes(int[] types);
  // {result, type byte} of the compression-name lookup (the byte starts at
  // 255).
  public static native int[] compressionId(String name);
  // The trace lines of the JNI layer after one long text of `text`, with the
  // trace set up as text in a file of its own (first of the process).
  public static native String[] longTextRecords(String text);
  // Sets (null: removes) a variable of the process's environment.
  public static native void setEnv(String name, String value);
  // {result, cid, cinum, uniq} of the fid-text parser.
  public static native long[] parseFidText(String text);
  public static native String clientDefaultText(long client);
  public static native boolean clientSeparateAuditPath(long client);
  public static native String readPage(Object page);
  // Volume names and attributes from chosen replicas (after
  // startLocatedCluster): a volume of "jni.open", the requests the location
  // server received.
  public static native void addVolume(int volumeId, String name, boolean mounted);
  public static native int grixCalls(int procedure);
  // As the Java caller `user` (null: the client's default user).
  public static native String volumeName(long client, int volumeId, Object user,
                                        boolean useCache);
  public static native String xattrByPathAt(long client, String path, String name,
                                            int serverIndex);
  public static native void invalidatePaths(long client, String[] paths);
  public static native boolean fidCached(long client, String path);
  // The library's clock: a manual clock that advanceClock moves, then the
  // system clock again.
  public static native void useManualClock();
  public static native void advanceClock(long seconds);
  public static native void useSystemClock();
  // While on, the library's SHA-256 digests fail (OpenSSL's call refuses).
  public static native void failDigests(boolean on);
  // The address of a direct buffer's memory.
  public static native long addressOf(java.nio.ByteBuffer buffer);
  // Established connections of a binding (read on its RPC thread).
  public static native int bindingConnections(long binding);
  // What the process writes to descriptor fd (1 or 2) until endCapture.
  public static native void startCapture(int fd);
  public static native String endCapture();
  // The JNI layer's trace records at DEBUG while on.
  public static native void traceJniDebug(boolean on);
  public static native Object makeTierStatus(int tops, String gw, long shaHigh, long shaLow,
                                             long uniq, String msg, int completedFids,
                                             int failedFids, int totalFids, int last);
  // {offset, cid, cinum, uniq} of a Java file-id object read into a record
  // that starts as {7, 7, 7, 7}.
  public static native long[] readFidObject(Object fid);
  // {result, uid, gid} of the Java user-name resolver (ids start as -7).
  public static native int[] resolveJavaUserIds(String name);
}
