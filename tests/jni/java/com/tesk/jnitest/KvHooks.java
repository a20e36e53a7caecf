package com.tesk.jnitest;

// The simulated cluster behind the key-value store natives: a container
// of its own for the stores, the file server that holds it, and what the
// simulated namespace and location server saw.
public final class KvHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private KvHooks() {}

  // Container `cid` with a root directory, held by the second node.
  public static native void addContainer(int cid);
  // The second node as a serialized Server message, and its port.
  public static native byte[] serverInfo();
  public static native int serverPort();
  // {type, permission bits, inode number, uniquifier} of `path` below the
  // root directory of container `cid` in the simulated namespace, or null.
  public static native long[] inode(int cid, String path);
  // A store `name` of key type `keyType` in the root directory of `cid`,
  // made through the C client: 0 or the error.
  public static native int makeTypedStore(long client, int cid, String name, int keyType);
  // The client forgets its cached servers of `cid` (unless they are kept).
  public static native void forgetServers(long client, int cid);
  // Container lookups the location server answered so far.
  public static native int containerLookups();
}
