package com.tesk.jnitest;

// The simulated cluster behind the key-value store natives: a container
// of its own for the stores, the file server that holds it, and what the
// simulated namespace and location server saw.
public final class KvHooks {
  private KvHooks() {}

  // Container `cid` with a root directory, held by the second node.
  public static void addContainer(int cid) {
    Sim.call("add-container", cid);
  }

  // The second node as a serialized Server message, and its port.
  public static byte[] serverInfo() {
    return Sim.call("server-info").bytes(0);
  }

  public static int serverPort() {
    return Sim.call("port", 1).integer(0);
  }

  // {type, permission bits, inode number, uniquifier} of `path` below the
  // root directory of container `cid` in the simulated namespace, or null.
  public static long[] inode(int cid, String path) {
    Sim.Answer inode = Sim.call("inode", cid, path);
    if (inode.isNull(0)) return null;
    return new long[] {inode.number(0), inode.number(1), inode.number(2), inode.number(3)};
  }

  // A store `name` of key type `keyType` in the root directory of `cid`,
  // made by the cluster: 0 or the error.
  public static int makeTypedStore(int cid, String name, int keyType) {
    return Sim.call("make-kvstore", cid, "/" + name, keyType, 0).integer(0);
  }

  // Container lookups the location server answered so far.
  public static int containerLookups() {
    return TestHooks.grixCalls(4);
  }
}
