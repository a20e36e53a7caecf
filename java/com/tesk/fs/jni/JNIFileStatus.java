package com.tesk.fs.jni;

public class JNIFileStatus {
  public JNIFileStatus(long size, boolean isDir, boolean isTable, boolean isFile, int replication,
                       long chunkSize, long modificationTime, long accessTime, short mode,
                       String owner, String group, String linkText, String passThrough,
                       String path, boolean compressed, String compressionName, boolean flag36,
                       int cid, int cinum, int uniq, String volumeName, int targetCid,
                       int targetCinum, int targetUniq, int volumeLinkType, boolean wireSecurity,
                       boolean flag33, int links, String fileTypeName, String storeTypeName,
                       int parentCid, int parentCinum, int parentUniq, int deviceMajor,
                       int deviceMinor, long blocks, long changeTime, long zero,
                       boolean diskFlush) {}

  public JNIFileStatus(int cid, int cinum, int uniq, String name, String fileTypeName,
                       boolean isDir, boolean isFile, long modificationTime, long changeTime,
                       long cookie, String linkText) {}
}
