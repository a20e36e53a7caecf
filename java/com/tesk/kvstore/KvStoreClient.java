package com.tesk.kvstore;

// The natives of the Java key-value store client. Stores are files of one
// container, found by paths below the process's key-value root: the root
// directory of the container the first OpenClientWithCid named ("/" names
// that root; ".." components are refused). None throws.
public final class KvStoreClient {
  private KvStoreClient() {}

  // The client of cluster `clusterName` (the one its entry holds, or a new
  // one: with `port` not 0 every request goes to the server `serverInfo`
  // names, a serialized Server message): its handle, 0 on failure.
  public static native long OpenClientWithCid(String clusterName, int cid, byte[] serverInfo,
                                              int port, int rpcSetting, String coreSiteXmlPath);
  public static native void CloseClient(long client);

  // 0 or the error number. `create` makes the directories above the store
  // with `mode`; the store itself gets mode 0660.
  public static native int create(long client, String path, int mode, int unused);
  public static native int createdirs(long client, String path, int mode);
  // The store's serialized FidMsg, or null.
  public static native byte[] lookup(long client, String path);
  // The file type, or the key type of a store; 0 on failure.
  public static native int getfiletype(long client, byte[] fid);
  public static native int gettype(long client, byte[] fid);
  public static native int remove(long client, String path);
  public static native int rename(long client, String src, String dst);

  public static native void setLogLevel(String level);
  // Keeps (or no longer keeps) the client's cached servers of container
  // `cid`; 0.
  public static native long setNoDelete(long client, int cid, boolean noDelete);
}
