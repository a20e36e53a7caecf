package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;

// The shared routines of a client opened from Java that reach the location
// server and chosen replicas: volume names with and without the client's
// cache (as the location server counts its questions), and an attribute
// read from one replica of the file's container.
public final class VolumeRoutinesTest {
  static final int VOLUME_NAME = 17;
  static final TeskClient tc = new TeskClient();

  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    long client = FileHooks.openClient(tc, "text", new FennClientInitParams());
    TestHooks.prepareRoutines("blue", "zk1:5181");

    volumeNames(client);
    replicas(client);

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("VolumeRoutinesTest");
  }

  static void volumeNames(long client) {
    TestHooks.addVolume(77, "jni.volume", true);
    TestHooks.addVolume(78, "jni.unmounted", false);
    int asked = TestHooks.grixCalls(VOLUME_NAME);
    Check.equal("jni.volume", tc.getVolName(client, 77, null), "name without cache");
    Check.equal("jni.volume", tc.getVolName(client, 77, null), "asked again");
    Check.equal(asked + 2, TestHooks.grixCalls(VOLUME_NAME), "every uncached call asks");
    Check.equal("jni.volume", tc.getVolNameCached(client, 77, null), "name through the cache");
    Check.equal("jni.volume", tc.getVolNameCached(client, 77, null), "cached name");
    Check.equal(asked + 3, TestHooks.grixCalls(VOLUME_NAME), "the second cached call sends nothing");
    Check.equal(null, tc.getVolNameCached(client, 78, null), "an unmounted volume");
    Check.equal(null, tc.getVolNameCached(client, 78, null), "still unmounted");
    Check.equal(asked + 5, TestHooks.grixCalls(VOLUME_NAME), "failures are not cached");
  }

  // "error:value" of the file's "ace" attribute read from the replica at
  // `index` (-1: the normal choice).
  static String aceAt(long client, String path, int index) throws Exception {
    ResultHolder result = new ResultHolder();
    byte[] reply = tc.getace(client, path, result, null, index);
    return Protoc.xattrAnswer(result.error, reply);
  }

  static void replicas(long client) throws Exception {
    Check.equal(0, Sim.call("set-xattr", "/x.dat", "ace", "blue").integer(0), "attribute set");
    // The root container has one server: position 0 is it, 1 is none.
    Check.equal("0:blue", aceAt(client, "/x.dat", 0), "the first replica");
    Check.equal("22:", aceAt(client, "/x.dat", 1), "a replica the container lacks");
    Check.equal("0:blue", aceAt(client, "/x.dat", -1),
        "the routine without an index goes back to the normal choice");
  }
}
