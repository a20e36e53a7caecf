package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.JNIFileStatus;
import com.tesk.fs.jni.TeskClient;

// File statuses and open-file attributes the natives build from the
// attributes the file server sent, read back through the Java classes:
// 64-bit sizes and times, 32-bit ids kept whole, the data handling, the
// caller's and the client's default texts, tables and volume links.
// (What no server reply brings, as device numbers, is a unit test:
// tests/jni/routines.)
public final class ResultObjectsTest {
  static final long SIZE = (1L << 40) + 5;
  static final long CHUNK = 1L << 33;
  static final long MTIME = 1700000001123L;
  static final long ATIME = 1700000000000L;
  static final long WIDE_CID = 4000000000L;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    client = FileHooks.openClient(tc, "default-text", new FennClientInitParams());

    // A file of 2^40 + 5 bytes in chunks of 2^33, lz4-compressed, its data
    // wire-secured and flushed to disk, the flag of field 33 set, with
    // three names.
    Check.equal(0, Sim.call("make", "/ro", 2, 0755, "").integer(0), "directory");
    Check.equal(0, Sim.call("make", "/ro/f", 1, 0644, "").integer(0), "file");
    Check.equal(0, Sim.call("set-attr", "/ro/f", SIZE, MTIME, ATIME, true, 2, CHUNK, true, true,
        true).integer(0), "its attributes");
    Check.equal(0, Sim.call("hard-link", "/ro/f", "/ro/g").integer(0), "second name");
    Check.equal(0, Sim.call("hard-link", "/ro/f", "/ro/h").integer(0), "third name");

    fileStatuses();
    tablesAndVolumeLinks();
    wideIds();
    inodeAttributes();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ResultObjectsTest");
  }

  static JNIFileStatus status(String path, boolean fullPath, String link) {
    ResultHolder result = new ResultHolder();
    JNIFileStatus status = tc.getattr(client, path, fullPath, link, result, null);
    Check.isTrue(status != null, "status of " + path + ", error " + result.error);
    return status;
  }

  static void fileStatuses() {
    JNIFileStatus file = status("/ro/f", false, "link-target");
    Check.equal(SIZE, file.size, "size beyond 32 bits");
    Check.isTrue(file.isFile && !file.isDir && !file.isTable, "regular file flags");
    Check.equal(3, file.replication, "replication");
    Check.equal(CHUNK, file.chunkSize, "chunk size beyond 32 bits");
    Check.equal(MTIME, file.modificationTime, "modification time in ms");
    Check.equal(ATIME, file.accessTime, "access time in ms");
    Check.isTrue(file.changeTime >= MTIME, "change time in ms: " + file.changeTime);
    Check.equal((short) 0644, (short) (file.mode & 07777), "permission bits");
    Check.equal(System.getProperty("user.name"), file.owner, "owner of the process uid");
    Check.isTrue(file.group != null, "group of the process gid");
    Check.equal("link-target", file.linkText, "given link text");
    Check.equal("/ro/f", file.path, "caller's path");
    Check.isTrue(file.compressed, "compressed");
    Check.equal("lz4", file.compressionName, "compression name");
    Check.isTrue(file.flag33, "flag of field 33");
    Check.isTrue(file.wireSecurity && file.diskFlush, "wire security and disk flush");
    Check.equal(3, file.links, "links");
    Check.equal("FTRegular", file.fileTypeName, "file type name");
    Check.equal(null, file.volumeName, "no volume link: no volume name");
    Check.equal("[0, 0, 0]", java.util.Arrays.toString(new int[] {file.targetCid,
        file.targetCinum, file.targetUniq}), "no volume link: no target");

    Check.equal("/tesk/jni.open/ro/f", status("/ro/f", true, null).path, "full path");
    Check.equal("default-text", status("/ro/f", false, "").linkText,
        "empty link gives the client's default text");
    Check.equal("default-text", status("/ro/f", false, null).linkText,
        "missing link gives the client's default text");

    // Light statuses of a listing: the entry's path, its cookie, the
    // caller's text or the client's.
    ResultHolder result = new ResultHolder();
    JNIFileStatus[] lite = tc.readdirlite(client, "/ro", 0, 0, 0, 0, 0, false, null, result,
        null);
    Check.isTrue(lite != null && lite.length == 3, "light statuses, error " + result.error);
    for (JNIFileStatus entry : lite) {
      Check.isTrue(entry.path.startsWith("/ro/"), "light status path " + entry.path);
      Check.equal("FTRegular", entry.fileTypeName, "light status type name");
      Check.isTrue(entry.isFile && !entry.isDir, "light status flags");
      Check.isTrue(entry.cookie > 0, "a cookie to go on from");
      Check.equal("default-text", entry.linkText, "light status default text");
    }
    JNIFileStatus[] texted = tc.readdirlite(client, "/ro", 0, 0, 0, 0, 0, false, "given",
        result, null);
    Check.equal("given", texted[0].linkText, "light status text");
  }

  static void tablesAndVolumeLinks() {
    Check.equal(0, TableHooks.makeTable(client, "/ro_table", new String[] {"cf"}, null, false),
        "table made");
    JNIFileStatus table = status("/ro_table", true, null);
    Check.isTrue(table.isTable && !table.isDir && !table.isFile, "table flags");
    Check.equal("FTKvStore", table.fileTypeName, "a table's file type");
    Check.equal("FSTKvTable", table.storeTypeName, "store type of a table");

    TestHooks.addVolume(3, "vol.a", true);
    Check.equal(0, Sim.call("make", "/ro_links", 2, 0755, "").integer(0), "directory");
    Check.equal(0, Sim.call("make", "/ro_links/v", 4, 0755, "vol.a").integer(0), "volume link");
    ResultHolder result = new ResultHolder();
    JNIFileStatus[] links = tc.readdirplus(client, "/ro_links", true, false, false, null, result,
        null);
    Check.isTrue(links != null && links.length == 1, "the link listed, error " + result.error);
    Check.equal("FTVolLink", links[0].fileTypeName, "a volume link kept as such");
    Check.equal("vol.a", links[0].volumeName, "volume name");
    // A status of the mount point itself names the volume as its listing does.
    JNIFileStatus mount = status("/ro_links/v", false, null);
    Check.isTrue(mount.isDir, "the volume's root directory");
    Check.equal("vol.a", mount.volumeName, "the volume a mount point's status names");
    Check.equal(links[0].targetCid, mount.targetCid, "the link's own container, as listed");
    Check.equal(links[0].targetCinum, mount.targetCinum, "its inode, as listed");
    Check.equal(links[0].targetUniq, mount.targetUniq, "its uniquifier, as listed");
  }

  // Ids of container 4000000000 (a volume mounted at /ro_wide) keep all 32
  // bits in the Java ints.
  static void wideIds() {
    Sim.call("add-container", WIDE_CID);
    Sim.call("add-volume", 4, "vol.wide", true, WIDE_CID);
    Check.equal(0, Sim.call("make", "/ro_wide", 4, 0755, "vol.wide").integer(0), "mount point");
    Check.equal(0, Sim.call("make-in", WIDE_CID, "/w", 1, 0644, "").integer(0),
        "a file of container 4000000000");
    ResultHolder result = new ResultHolder();
    JNIFileStatus[] listed = tc.readdirplus(client, "/ro_wide", false, false, false, null, result,
        null);
    Check.isTrue(listed != null && listed.length == 1, "listed, error " + result.error);
    Check.equal((int) WIDE_CID, listed[0].cid, "cid keeps all 32 bits");
    InodeAttributes open = tc.open(client, "/ro_wide/w", null, result, null);
    Check.isTrue(open != null, "opened, error " + result.error);
    Check.equal((int) WIDE_CID, open.cid, "open file's cid keeps all 32 bits");
    tc.closeFile(client, open.filePtr, false);
  }

  static void inodeAttributes() {
    ResultHolder result = new ResultHolder();
    InodeAttributes made = tc.open(client, "/ro/f", null, result, null);
    Check.isTrue(made != null, "opened, error " + result.error);
    JNIFileStatus file = status("/ro/f", false, null);
    Check.equal(file.cid, made.cid, "cid");
    Check.equal(file.cinum, made.cinum, "cinum");
    Check.equal(file.uniq, made.uniq, "uniq");
    Check.equal(SIZE, made.filesize, "file size");
    Check.equal(CHUNK, made.chunksize, "chunk size");
    Check.isTrue(made.compress, "compressed");
    Check.isTrue(made.filePtr != 0, "a handle");

    InodeAttributes filled = new InodeAttributes(0, 0, 0, 0, 0, false, 0);
    Check.equal(SIZE, tc.getAttrs(client, made.filePtr, filled), "size returned");
    Check.equal(made.cid, filled.cid, "filled cid");
    Check.equal(made.cinum, filled.cinum, "filled cinum");
    Check.equal(made.uniq, filled.uniq, "filled uniq");
    Check.equal(SIZE, filled.filesize, "filled size");
    Check.equal(CHUNK, filled.chunksize, "filled chunk size");
    Check.isTrue(filled.compress, "filled compressed");
    Check.equal(made.filePtr, filled.filePtr, "filled handle keeps 64 bits");
    tc.closeFile(client, made.filePtr, false);
  }
}
