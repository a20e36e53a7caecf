package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;

// The shared routines of a client opened from Java that reach the location
// server and chosen replicas: volume names with and without the client's
// cache, attributes read from one replica, dropped cached paths, and the
// lifetime of the cached ZooKeeper text on the library's clock.
public final class VolumeRoutinesTest {
  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster(null) > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    TeskClient teskClient = new TeskClient();
    ResultHolder result = new ResultHolder();
    long client = teskClient.OpenClient2("jni.open", null, null, null, "text", false,
        new FennClientInitParams(), versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);
    TestHooks.prepareRoutines("blue", "zk1:5181");

    volumeNames(client);
    replicas(client);
    droppedPaths(client);
    zkTextLifetime(client);

    teskClient.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("VolumeRoutinesTest");
  }

  static void volumeNames(long client) {
    TestHooks.addVolume(77, "jni.volume", true);
    TestHooks.addVolume(78, "jni.unmounted", false);
    int asked = TestHooks.grixCalls(17);
    Check.equal("jni.volume", TestHooks.volumeName(client, 77, null, false), "name without cache");
    Check.equal("jni.volume", TestHooks.volumeName(client, 77, null, false), "asked again");
    Check.equal(asked + 2, TestHooks.grixCalls(17), "every uncached call asks");
    Check.equal("jni.volume", TestHooks.volumeName(client, 77, null, true), "name through the cache");
    Check.equal("jni.volume", TestHooks.volumeName(client, 77, null, true), "cached name");
    Check.equal(asked + 3, TestHooks.grixCalls(17), "the second cached call sends nothing");
    Check.equal(null, TestHooks.volumeName(client, 78, null, true), "an unmounted volume");
    Check.equal(null, TestHooks.volumeName(client, 78, null, true), "still unmounted");
    Check.equal(asked + 5, TestHooks.grixCalls(17), "failures are not cached");
  }

  static void replicas(long client) {
    // The root container has one server: position 0 is it, 1 is none.
    Check.equal("0:blue", TestHooks.xattrByPathAt(client, "/x.dat", "user.color", 0),
        "the first replica");
    Check.equal("22:", TestHooks.xattrByPathAt(client, "/x.dat", "user.color", 1),
        "a replica the container lacks");
    Check.equal("0:blue", TestHooks.xattrByPath(client, "/x.dat", "user.color"),
        "the routine without an index goes back to the normal choice");
  }

  static void droppedPaths(long client) {
    TestHooks.xattrByPath(client, "/x.dat", "user.color");
    Check.isTrue(TestHooks.fidCached(client, "/x.dat"), "a looked-up path is cached");
    TestHooks.invalidatePaths(client, new String[] {"/other", "/lnk"});
    Check.isTrue(TestHooks.fidCached(client, "/x.dat"), "other paths stay cached");
    TestHooks.invalidatePaths(client, new String[0]);
    Check.isTrue(TestHooks.fidCached(client, "/x.dat"), "no paths, nothing dropped");
    TestHooks.invalidatePaths(client, new String[] {"/other", "/x"});
    Check.isTrue(!TestHooks.fidCached(client, "/x.dat"), "a path under a dropped prefix");
    Check.equal("0:blue", TestHooks.xattrByPath(client, "/x.dat", "user.color"),
        "read after the drop");
  }

  static void zkTextLifetime(long client) {
    TestHooks.useManualClock();
    try {
      Check.equal("zk1:5181", TestHooks.zkText(client, false), "fetched on the manual clock");
      TestHooks.prepareRoutines("blue", "zk2:5181");
      int asked = TestHooks.grixCalls(234);
      TestHooks.advanceClock(1800);
      Check.equal("zk1:5181", TestHooks.zkText(client, true), "kept for 1800 s");
      Check.equal(asked, TestHooks.grixCalls(234), "nothing asked within the lifetime");
      TestHooks.advanceClock(1);
      Check.equal("zk2:5181", TestHooks.zkText(client, true), "fetched again after it");
      Check.isTrue(TestHooks.grixCalls(234) > asked, "asked after the lifetime");
    } finally {
      TestHooks.useSystemClock();
    }
  }
}
