package com.tesk.jnitest;

import com.tesk.kvstore.KvStoreClient;

// The key-value store natives against the simulated cluster, in a
// container of their own: stores and the directories above them made below
// the key-value root (never the cluster's root, never above it), looked up
// (the fid read by protoc), typed, removed and renamed, with the retries
// after stale answers and a rename made although its reply said otherwise;
// the client shared by opens and the cached servers kept on request.
public final class KvStoreNativesTest {
  static final int CID = 3002;
  static final int FILE_SERVER = 28;
  static final int RENAME = 15;
  static final int CREATE_STORE = 32;
  static long kv;

  public static void main(String[] args) throws Exception {
    Check.isTrue(FileHooks.startCluster() > 0, "cluster started");
    KvHooks.addContainer(CID);
    kv = KvStoreClient.OpenClientWithCid("jni.open", CID, KvHooks.serverInfo(),
        KvHooks.serverPort(), 1, null);
    Check.isTrue(kv != 0, "client opened on the container's server");
    // A later open of the cluster shares the client and keeps the root,
    // without a word.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    long second = KvStoreClient.OpenClientWithCid("jni.open", 4242, KvHooks.serverInfo(),
        KvHooks.serverPort(), 1, null);
    String opened = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(kv, second, "the cluster's client");
    Check.isTrue(!opened.contains("4242"), "no line about the other container: " + opened);
    KvStoreClient.CloseClient(second);
    Check.equal(0L, KvStoreClient.OpenClientWithCid("no.such.cluster", CID, null, 0, 1, null),
        "unknown cluster");

    storesAndDirectories();
    fidsAndTypes();
    removals();
    renames();
    pathsStayBelowTheRoot();
    Check.equal(0L, KvStoreClient.setNoDelete(kv, 9999, true), "a container not cached");
    KvStoreClient.setLogLevel(null);
    KvStoreClient.setLogLevel("ERROR");
    KvStoreClient.CloseClient(kv);
    KvStoreClient.CloseClient(0);

    cachedServersKept();
    TestHooks.stopCluster();
    Check.done("KvStoreNativesTest");
  }

  // {type, permission bits} of a path below the key-value root, or null.
  static long[] below(String path) {
    long[] inode = KvHooks.inode(CID, path);
    return inode == null ? null : new long[] {inode[0], inode[1]};
  }

  static void storesAndDirectories() {
    Check.equal(0, KvStoreClient.create(kv, "/a/b/store", 0750, 0), "store with new parents");
    Check.equal(new long[] {2, 0750}, below("a"), "directory a");
    Check.equal(new long[] {2, 0750}, below("a/b"), "directory a/b");
    Check.equal(new long[] {5, 0660}, below("a/b/store"), "a store of mode 0660 (octal)");
    // The key-value root is the container's root, not the cluster's.
    Check.equal(2L, FileHooks.cStat("/a")[0], "nothing at the cluster's root");
    Check.equal(17, KvStoreClient.create(kv, "/a/b/store", 0750, 0), "store made twice");
    Check.equal(0, KvStoreClient.create(kv, "top", 0755, 0), "a path without a slash");
    Check.equal(new long[] {5, 0660}, below("top"), "store directly below the root");
    Check.equal(22, KvStoreClient.createdirs(kv, "", 0755), "no directory");
    Check.equal(0, KvStoreClient.createdirs(kv, "/x/y/z", 0700), "directories");
    Check.equal(new long[] {2, 0700}, below("x/y/z"), "directory x/y/z");
    Check.equal(0, KvStoreClient.createdirs(kv, "/x/y", 0700), "directories that exist");
    Check.equal(22, KvStoreClient.create(kv, "/x/", 0755, 0), "a path ending in a slash");
  }

  static void fidsAndTypes() throws Exception {
    byte[] fid = KvStoreClient.lookup(kv, "/a/b/store");
    Check.isTrue(fid != null, "store looked up");
    long[] inode = KvHooks.inode(CID, "a/b/store");
    Check.equal("cid: " + CID + " cinum: " + inode[2] + " uniq: " + inode[3],
        decodeFid(fid), "the fid as protoc reads it");
    Check.equal(5, KvStoreClient.getfiletype(kv, fid), "a key-value store");
    Check.equal(0, KvStoreClient.gettype(kv, fid), "a store made without a key type");
    Check.equal(0, KvHooks.makeTypedStore(CID, "typed", 2), "a store of 64-bit keys");
    Check.equal(2, KvStoreClient.gettype(kv, KvStoreClient.lookup(kv, "/typed")),
        "the key type of a store");
    Check.equal(2, KvStoreClient.getfiletype(kv, KvStoreClient.lookup(kv, "/a/b")),
        "a directory");
    Check.equal(null, KvStoreClient.lookup(kv, "/a/b/none"), "no such store");
    Check.equal(0, KvStoreClient.getfiletype(kv, new byte[] {(byte) 0xff}), "bytes of no fid");
    byte[] gone = fid.clone();
    gone[gone.length - 1] ^= 0x40;
    Check.equal(0, KvStoreClient.gettype(kv, gone), "a fid of nothing");
  }

  static String decodeFid(byte[] message) throws Exception {
    return Protoc.decode("common.proto", "tesk.fs.FidMsg", message);
  }

  static void removals() {
    Check.equal(22, KvStoreClient.remove(kv, "/a/b"), "a directory is not a store");
    Check.isTrue(below("a/b") != null, "directory kept");
    Check.equal(0, KvStoreClient.remove(kv, "/a/b/store"), "store removed");
    Check.equal(null, below("a/b/store"), "store gone");
    Check.equal(2, KvStoreClient.remove(kv, "/a/b/store"), "removed twice");
    Check.equal(2, KvStoreClient.remove(kv, "/nodir/store"), "no such directory");
    Check.equal(0, KvStoreClient.remove(kv, "top"), "store below the root");
  }

  static void renames() {
    Check.equal(0, KvStoreClient.create(kv, "/m/s", 0755, 0), "store to move");
    Check.equal(0, KvStoreClient.createdirs(kv, "/n", 0755), "directory to move into");
    Check.equal(0, KvStoreClient.rename(kv, "/m/s", "/n"), "into a directory");
    Check.equal(null, below("m/s"), "moved away");
    Check.equal(new long[] {5, 0660}, below("n/s"), "moved into n");
    Check.equal(0, KvStoreClient.rename(kv, "/n/s", "/n/t"), "to a new name");
    Check.isTrue(below("n/t") != null, "renamed");
    // A stale answer: the rename is tried once more, and is made.
    FileHooks.failNext(FILE_SERVER, RENAME, 116, 1);
    Check.equal(0, KvStoreClient.rename(kv, "/n/t", "/n/u"), "after a stale answer");
    Check.isTrue(below("n/u") != null, "renamed on the second try");
    // Made, but answered "not found" (a lost reply answered by a retry).
    FileHooks.appliedThenStatus(FILE_SERVER, RENAME, 2, 1);
    Check.equal(0, KvStoreClient.rename(kv, "/n/u", "/n/v"), "made although answered 2");
    Check.isTrue(below("n/v") != null && below("n/u") == null, "the store moved");
    FileHooks.appliedThenStatus(FILE_SERVER, RENAME, 2, 1);
    Check.equal(0, KvStoreClient.rename(kv, "/n/v", "/m"), "into a directory, answered 2");
    Check.isTrue(below("m/v") != null, "moved into m");
    Check.equal(2, KvStoreClient.rename(kv, "/n/none", "/n/w"), "no such source");
    Check.equal(22, KvStoreClient.rename(kv, "", "/n/w"), "no source");
    Check.equal(22, KvStoreClient.rename(kv, "/m/v", ""), "no destination");
  }

  static void pathsStayBelowTheRoot() {
    Check.equal(22, KvStoreClient.create(kv, "/../up", 0755, 0), "create above the root");
    Check.equal(22, KvStoreClient.create(kv, "/a/../../up", 0755, 0), "create through ..");
    Check.equal(22, KvStoreClient.createdirs(kv, "/x/..", 0755), "directories through ..");
    Check.equal(null, KvStoreClient.lookup(kv, "/.."), "lookup of ..");
    Check.equal(22, KvStoreClient.remove(kv, "/../m/v"), "remove through ..");
    Check.equal(22, KvStoreClient.rename(kv, "/m/v", "/../v"), "rename out of the root");
    Check.isTrue(below("m/v") != null, "nothing moved");
    // Names that only hold dots are names.
    Check.equal(0, KvStoreClient.create(kv, "/a..b", 0755, 0), "a name with dots");
    Check.isTrue(below("a..b") != null, "made");
  }

  // A client through the location servers (port 0) learns where the
  // container lives. A stale answer of the file server makes the client
  // forget the container's servers, unless they are kept: kept servers are
  // used again, others are asked for again.
  static void cachedServersKept() {
    // Server information that cannot be parsed fails the open, with a port
    // or without one.
    byte[] garbage = {(byte) 0xff, 0x01};
    for (int port : new int[] {0, KvHooks.serverPort()}) {
      Check.equal(0L, KvStoreClient.OpenClientWithCid("jni.open", CID, garbage, port, 1, null),
          "unparsable server info, port " + port);
    }
    long client = KvStoreClient.OpenClientWithCid("jni.open", CID, null, 0, 1, null);
    Check.isTrue(client != 0, "client through the location servers");
    Check.equal(0, KvStoreClient.create(client, "/kept1", 0755, 0), "store");
    Check.equal(0L, KvStoreClient.setNoDelete(client, CID, true), "servers kept");
    int before = KvHooks.containerLookups();
    FileHooks.failNext(FILE_SERVER, CREATE_STORE, 116, 1);
    Check.equal(0, KvStoreClient.create(client, "/kept2", 0755, 0), "store after a stale answer");
    Check.equal(before, KvHooks.containerLookups(), "kept servers used");
    Check.equal(0L, KvStoreClient.setNoDelete(client, CID, false), "no longer kept");
    FileHooks.failNext(FILE_SERVER, CREATE_STORE, 116, 1);
    Check.equal(0, KvStoreClient.create(client, "/kept3", 0755, 0), "store after a stale answer");
    Check.isTrue(KvHooks.containerLookups() > before, "servers asked for again");
    KvStoreClient.CloseClient(client);
  }
}
