package com.tesk.jnitest;

import com.tesk.fs.jni.GatewaySource;
import com.tesk.fs.jni.IPPort;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;

// Snapshots, volume links, container and volume facts from Java against
// the simulated cluster: the root volume (id 1) lives in container 3001
// on "fs2.sim" (127.0.0.2).
public final class VolumeNativesTest {
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");

    containers();
    volumeNames();
    snapshots();
    volumeLinks();
    gateways();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("VolumeNativesTest");
  }

  static void containers() throws Exception {
    ResultHolder r = new ResultHolder();
    String master = tc.getServerForCid(client, 3001, r);
    Check.isTrue(master != null && master.startsWith("fs2.sim:"), "master " + master);
    int port = Integer.parseInt(master.substring(master.indexOf(':') + 1));
    Check.equal("[" + ((0x7f000002L << 32) | port) + "]",
        java.util.Arrays.toString(tc.getFidServers(client, 3001)), "servers of 3001");

    ResultHolder unknown = new ResultHolder();
    Check.equal(null, tc.getServerForCid(client, 999999, unknown), "unknown container");
    Check.isTrue(unknown.error != 0, "unknown container's error");
    Check.equal(null, tc.getFidServers(client, 999999), "no servers");

    ResultHolder info = new ResultHolder();
    byte[] reply = tc.getContainerInfo(client, new int[] {3001}, info, null);
    Check.isTrue(reply != null, "container info, error " + info.error);
    String answer = Protoc.decode("grix.proto", "tesk.fs.grix.ContainerLookupResponse", reply);
    Check.equal("[0]", Protoc.values(answer, "status").toString(), "status of " + answer);
    Check.equal(1, answer.split("containers \\{", -1).length - 1, "one container: " + answer);
    Check.isTrue(answer.contains("containers { cid: 3001 "), "container 3001: " + answer);
    ResultHolder none = new ResultHolder();
    Check.equal(null, tc.getContainerInfo(client, null, none, null), "no container ids");
    Check.equal(22, none.error, "no container ids' error");
    // Only a call that answers gets to its exit line; a refused user ends
    // it before.
    TeskUserInfo stranger = Identity.user(0x7ffe1234L, true, new int[] {9}, new byte[] {4, 5});
    ResultHolder refused = new ResultHolder();
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    byte[] refusedReply = tc.getContainerInfo(client, new int[] {3001}, refused, stranger);
    tc.getContainerInfo(client, new int[] {3001}, new ResultHolder(), null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(null, refusedReply, "container info for a refused user");
    Check.equal(13, refused.error, "a refused user's error");
    Check.equal(2, Check.occurrences(trace, " -- Enter JNI getContainerInfo -- "), "enter lines");
    Check.equal(1, Check.occurrences(trace, " -- Exit JNI getContainerInfo -- "),
        "exit lines: " + trace);
  }

  static void volumeNames() {
    TestHooks.addVolume(77, "jni.volume", true);
    Check.equal("jni.volume", tc.getVolName(client, 77, null), "name");
    Check.equal("jni.volume", tc.getVolNameCached(client, 77, null), "cached name");
    Check.equal(null, tc.getVolName(client, 4242, null), "unknown volume");
  }

  static void snapshots() {
    Check.equal(0, tc.createSnapshot(client, "tesk.cluster.root", 1, 3001, "s1", false, 0, null,
        null), "snapshot");
    Check.isTrue(FileHooks.hasSnapshot(1, "s1"), "made");
    Check.equal(0, tc.createSnapshotLite(client, "tesk.cluster.root", 1, 3001, "s2", false, 0,
        null, null, 0), "snapshot lite");
    Check.isTrue(FileHooks.hasSnapshot(1, "s2"), "made lite");
    Check.equal(17, tc.createSnapshot(client, "tesk.cluster.root", 1, 3001, "s1", false, 0, null,
        null), "taken name");
    Check.equal(-1, tc.createSnapshot(client, null, 1, 3001, "s3", false, 0, null, null),
        "no volume name");
    Check.equal(-1, tc.createSnapshotLite(client, "tesk.cluster.root", 1, 3001, null, false, 0,
        null, null, 0), "no snapshot name");
    Check.isTrue(!FileHooks.hasSnapshot(1, "s3"), "nothing made");
  }

  static void volumeLinks() {
    Check.equal(0, FileHooks.cMkdir("/vl"), "directory");
    Check.equal(0, tc.createVolLink(client, "jni.volume", "/vl/link", true, false, null),
        "link made");
    Check.equal((long) 'D', FileHooks.cStat("/vl")[1], "its directory");
    Check.isTrue(java.util.Arrays.asList(FileHooks.cList("/vl")).toString().contains("/vl/link"),
        "listed");
    Check.equal(0, tc.deleteVolLink(client, "/vl/link", null), "link removed");
    Check.equal(0, FileHooks.cList("/vl").length, "gone");

    Object[][] refused = {
        // create (volume, path) or delete (path), result
        {"create", "jni.volume", "nolead", -1},
        {"create", null, "/vl/x", -1},
        {"create", "jni.volume", null, -1},
        {"create", "jni.volume", "/none/x", 2},
        {"delete", null, "nolead", -1},
        {"delete", null, "/none/x", -1},
        {"delete", null, null, -1},
    };
    for (Object[] c : refused) {
      int got = c[0].equals("create")
          ? tc.createVolLink(client, (String) c[1], (String) c[2], true, false, null)
          : tc.deleteVolLink(client, (String) c[2], null);
      Check.equal(c[3], got, c[0] + " " + c[1] + " " + c[2]);
    }
  }

  static void gateways() {
    Check.equal(0, FileHooks.cWrite("/gw.dat", new byte[] {1}), "file");
    GatewaySource source = new GatewaySource();
    source.source = 77;
    ResultHolder r = new ResultHolder();
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    IPPort[] found = tc.getGatewayIps(client, "/gw.dat", null, false, source, r, null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    // A call without gateways returns before its exit trace.
    Check.equal(1, Check.occurrences(trace, "-- Enter JNI getGatewayIps -- /gw.dat"), "enter");
    Check.equal(0, Check.occurrences(trace, "-- Exit JNI getGatewayIps -- "), "exit: " + trace);
    Check.equal(null, found, "no gateways");
    Check.isTrue(r.error != 0, "no gateways' error");
    Check.isTrue(source.source != 77, "source written whatever the answer");
    ResultHolder noPath = new ResultHolder();
    Check.equal(null, tc.getGatewayIps(client, null, null, false, null, noPath, null), "no path");
    Check.equal(22, noPath.error, "no path's error");
  }
}
