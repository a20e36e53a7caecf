package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.JNIFileStatus;

// File statuses and open-file attributes built by the library from
// attribute records, read back through the Java classes.
public final class ResultObjectsTest {
  private static final long SIZE = (1L << 40) + 5;
  private static final long CHUNK = 1L << 33;

  private static JNIFileStatus full(int kind, boolean fullPath, String link) {
    return (JNIFileStatus) TestHooks.makeFileStatus(JNIFileStatus.class, kind, "/given/path",
        "through", fullPath, "dir/name", link, "default-text");
  }

  private static void fileStatuses() {
    // A missing constructor gives null, leaves no exception behind and is
    // looked up again on the next call.
    Check.equal(null, TestHooks.makeFileStatus(Object.class, 0, "/p", null, false, null, null,
        null), "status of a class without the constructor");
    Check.equal(null, TestHooks.makeFileStatusLite(Object.class, 0, "n", null, null),
        "light status of a class without the constructor");

    JNIFileStatus file = full(0, false, "link-target");
    Check.equal(SIZE, file.size, "size beyond 32 bits");
    Check.isTrue(file.isFile && !file.isDir && !file.isTable, "regular file flags");
    Check.equal(3, file.replication, "replication");
    Check.equal(CHUNK, file.chunkSize, "chunk size beyond 32 bits");
    Check.equal(1700000001123L, file.modificationTime, "modification time in ms");
    Check.equal(1700000000000L, file.accessTime, "access time in ms");
    Check.equal(1700000002000L, file.changeTime, "change time in ms");
    Check.equal((short) 0100644, file.mode, "mode");
    Check.equal(System.getProperty("user.name"), file.owner, "owner of the process uid");
    Check.isTrue(file.group != null, "group of the process gid");
    Check.equal("link-target", file.linkText, "given link text");
    Check.equal("through", file.passThrough, "pass-through string");
    Check.equal("/given/path", file.path, "caller's path");
    Check.isTrue(file.compressed, "compressed");
    Check.equal("lz4", file.compressionName, "compression name");
    Check.isTrue(file.flag36 && file.flag33, "flags of fields 33 and 36");
    Check.equal((int) 4000000000L, file.cid, "cid keeps all 32 bits");
    Check.equal(0x80000001, file.cinum, "cinum keeps all 32 bits");
    Check.equal(-1, file.uniq, "uniq 4294967295");
    Check.equal(null, file.volumeName, "no volume link: no volume name");
    Check.equal("[0, 0, 0, 0]", java.util.Arrays.toString(new int[] {file.targetCid,
        file.targetCinum, file.targetUniq, file.volumeLinkType}), "no volume link: zeros");
    Check.isTrue(file.wireSecurity && file.diskFlush, "wire security and disk flush");
    Check.equal(3, file.links, "links");
    Check.equal("FTRegular", file.fileTypeName, "file type name");
    Check.equal("[2049, 16, 2]", java.util.Arrays.toString(new int[] {file.parentCid,
        file.parentCinum, file.parentUniq}), "parent fid");
    Check.equal(8, file.deviceMajor, "device major");
    Check.equal(17, file.deviceMinor, "device minor");
    Check.equal(134217729L, file.blocks, "blocks");
    Check.equal(0L, file.reserved, "argument 38");

    JNIFileStatus table = full(1, true, "");
    Check.isTrue(table.isTable && !table.isDir && !table.isFile, "table flags");
    Check.equal("FSTKvIndexTable", table.storeTypeName, "store type of a table");
    Check.equal("default-text", table.linkText, "empty link gives the default text");
    Check.equal("/tesk/jni.status/dir/name", table.path, "full path");

    JNIFileStatus link = full(2, false, null);
    Check.equal("default-text", link.linkText, "missing link gives the default text");
    Check.equal("vol.a", link.volumeName, "volume name");
    Check.equal("[3001, 16, 7, 1]", java.util.Arrays.toString(new int[] {link.targetCid,
        link.targetCinum, link.targetUniq, link.volumeLinkType}), "volume link target and type");

    JNIFileStatus noDefault = (JNIFileStatus) TestHooks.makeFileStatus(JNIFileStatus.class, 0,
        "/p", null, false, null, null, null);
    Check.equal(null, noDefault.linkText, "no link and no default text");

    JNIFileStatus lite = (JNIFileStatus) TestHooks.makeFileStatusLite(JNIFileStatus.class, 0,
        "entry", "", "default-text");
    Check.equal("entry", lite.path, "light status name");
    Check.equal("FTRegular", lite.fileTypeName, "light status type name");
    Check.isTrue(lite.isFile && !lite.isDir, "light status flags");
    Check.equal(-1, lite.uniq, "light status uniq");
    Check.equal(1700000001123L, lite.modificationTime, "light status modification time");
    Check.equal(1700000002000L, lite.changeTime, "light status change time");
    Check.equal(0x7fffffff00000001L, lite.cookie, "directory cookie keeps 64 bits");
    Check.equal("default-text", lite.linkText, "light status default text");
    JNIFileStatus liteLink = (JNIFileStatus) TestHooks.makeFileStatusLite(JNIFileStatus.class, 2,
        "entry", "target", null);
    Check.equal("target", liteLink.linkText, "light status link text");
  }

  private static void inodeAttributes() {
    Check.equal(null, TestHooks.makeInodeAttr(InodeAttributes.class, true), "null inode");
    Check.equal(null, TestHooks.makeInodeAttr(Object.class, false),
        "class without the constructor");
    long address = TestHooks.openInodeAddress();
    InodeAttributes made = (InodeAttributes) TestHooks.makeInodeAttr(InodeAttributes.class, false);
    Check.equal((int) 4000000000L, made.cid, "cid");
    Check.equal(77, made.cinum, "cinum");
    Check.equal(-1, made.uniq, "uniq");
    Check.equal(SIZE, made.filesize, "file size");
    Check.equal(CHUNK, made.chunksize, "chunk size");
    Check.isTrue(made.compress, "compressed");
    Check.equal(address, made.filePtr, "inode address keeps 64 bits");

    // An object whose class lacks the fields is left alone; the lookup is
    // made again for the next object.
    TrackerWithoutPtr other = new TrackerWithoutPtr();
    Check.equal(SIZE, TestHooks.fillInodeAttr(other), "size from an unfillable object");
    InodeAttributes filled = new InodeAttributes(0, 0, 0, 0, 0, false, 0);
    Check.equal(SIZE, TestHooks.fillInodeAttr(filled), "size returned");
    Check.equal((int) 4000000000L, filled.cid, "filled cid");
    Check.equal(77, filled.cinum, "filled cinum");
    Check.equal(-1, filled.uniq, "filled uniq");
    Check.equal(SIZE, filled.filesize, "filled size");
    Check.equal(CHUNK, filled.chunksize, "filled chunk size");
    Check.isTrue(filled.compress, "filled compressed");
    Check.equal(address, filled.filePtr, "filled inode address");
  }

  public static void main(String[] args) {
    fileStatuses();
    inodeAttributes();
    Check.done("ResultObjectsTest");
  }
}
