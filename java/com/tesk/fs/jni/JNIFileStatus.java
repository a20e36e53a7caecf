package com.tesk.fs.jni;

// The status of a file as the natives report it: the full form of a
// getattr, or the light form of a directory listing (fields it does not
// carry keep their defaults).
public class JNIFileStatus {
  public long size;
  public boolean isDir;
  public boolean isTable;
  public boolean isFile;
  public int replication;
  public long chunkSize;
  public long modificationTime;
  public long accessTime;
  public short mode;
  public String owner;
  public String group;
  public String linkText;
  public String passThrough;
  public String path;
  public boolean compressed;
  public String compressionName;
  public boolean flag36;
  public int cid;
  public int cinum;
  public int uniq;
  public String volumeName;
  public int targetCid;
  public int targetCinum;
  public int targetUniq;
  public int volumeLinkType;
  public boolean wireSecurity;
  public boolean flag33;
  public int links;
  public String fileTypeName;
  public String storeTypeName;
  public int parentCid;
  public int parentCinum;
  public int parentUniq;
  public int deviceMajor;
  public int deviceMinor;
  public long blocks;
  public long changeTime;
  public long reserved;
  public boolean diskFlush;
  public long cookie;

  public JNIFileStatus(long size, boolean isDir, boolean isTable, boolean isFile, int replication,
                       long chunkSize, long modificationTime, long accessTime, short mode,
                       String owner, String group, String linkText, String passThrough,
                       String path, boolean compressed, String compressionName, boolean flag36,
                       int cid, int cinum, int uniq, String volumeName, int targetCid,
                       int targetCinum, int targetUniq, int volumeLinkType, boolean wireSecurity,
                       boolean flag33, int links, String fileTypeName, String storeTypeName,
                       int parentCid, int parentCinum, int parentUniq, int deviceMajor,
                       int deviceMinor, long blocks, long changeTime, long reserved,
                       boolean diskFlush) {
    this.size = size;
    this.isDir = isDir;
    this.isTable = isTable;
    this.isFile = isFile;
    this.replication = replication;
    this.chunkSize = chunkSize;
    this.modificationTime = modificationTime;
    this.accessTime = accessTime;
    this.mode = mode;
    this.owner = owner;
    this.group = group;
    this.linkText = linkText;
    this.passThrough = passThrough;
    this.path = path;
    this.compressed = compressed;
    this.compressionName = compressionName;
    this.flag36 = flag36;
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.volumeName = volumeName;
    this.targetCid = targetCid;
    this.targetCinum = targetCinum;
    this.targetUniq = targetUniq;
    this.volumeLinkType = volumeLinkType;
    this.wireSecurity = wireSecurity;
    this.flag33 = flag33;
    this.links = links;
    this.fileTypeName = fileTypeName;
    this.storeTypeName = storeTypeName;
    this.parentCid = parentCid;
    this.parentCinum = parentCinum;
    this.parentUniq = parentUniq;
    this.deviceMajor = deviceMajor;
    this.deviceMinor = deviceMinor;
    this.blocks = blocks;
    this.changeTime = changeTime;
    this.reserved = reserved;
    this.diskFlush = diskFlush;
  }

  public JNIFileStatus(int cid, int cinum, int uniq, String name, String fileTypeName,
                       boolean isDir, boolean isFile, long modificationTime, long changeTime,
                       long cookie, String linkText) {
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.path = name;
    this.fileTypeName = fileTypeName;
    this.isDir = isDir;
    this.isFile = isFile;
    this.modificationTime = modificationTime;
    this.changeTime = changeTime;
    this.cookie = cookie;
    this.linkText = linkText;
  }
}
