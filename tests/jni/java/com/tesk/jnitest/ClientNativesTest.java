package com.tesk.jnitest;

import com.sun.security.auth.module.UnixSystem;
import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.JNIFsStatus;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskDataMask;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;

// The client-level natives: a Java user's identity, the read-ahead page
// counts, the cluster's capacity, ZooKeeper text and cluster groups, local
// user resolution and the process identity reset.
public final class ClientNativesTest {
  static final TeskClient tc = new TeskClient();

  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    // The read-ahead counts of a process that has not used the page pool.
    Check.equal(0, tc.getNumAvailRAPages(), "fresh process");
    Check.equal(0, tc.getNumRAPages(), "total in a fresh process");
    String[] versions = TestHooks.nativeVersions();
    ResultHolder opened = new ResultHolder();
    long client = tc.OpenClient2("jni.open", null, null, null, "text", false,
        new FennClientInitParams(), versions[0], versions[1], true, opened);
    Check.isTrue(client != 0, "client opened, error " + opened.error);

    userInfo(client);
    readAheadPages();
    cluster(client);
    masksAndBuckets(client);

    tc.forceLocalResolution(0);
    tc.forceLocalResolution(client);
    TeskUserInfo after = new TeskUserInfo("me", "me", false);
    Check.equal(0, tc.GetUserInfo(client, after), "identity after local resolution");
    Check.equal((int) new UnixSystem().getUid(), after.GetUserID(), "uid after local resolution");

    tc.cleanup();
    tc.cleanup();
    Check.equal(0, tc.GetUserInfo(client, new TeskUserInfo("me", "me", false)),
        "identity after the process names were reset");

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ClientNativesTest");
  }

  static void userInfo(long client) {
    TeskUserInfo me = new TeskUserInfo("me", "me", false);
    Check.equal(0, tc.GetUserInfo(client, me), "the thread's own identity");
    UnixSystem unix = new UnixSystem();
    Check.equal((int) unix.getUid(), me.GetUserID(), "uid");
    Check.isTrue(me.GetGroupIDList() != null && me.GetGroupIDList().length > 0, "groups");
    Check.equal((int) unix.getGid(), me.GetGroupIDList()[0], "primary group first");

    TeskUserInfo nameless = new TeskUserInfo(null, "x", false);
    Check.equal(-1, tc.GetUserInfo(client, nameless), "no user name");
    Check.equal(0, nameless.GetUserID(), "uid untouched");
    Check.equal(null, nameless.GetGroupIDList(), "groups untouched");
    Check.equal(-1, tc.GetUserInfo(client, null), "no user object");
    Check.equal(22, tc.GetUserInfo(0, new TeskUserInfo("me", "me", false)), "no client");
  }

  static void readAheadPages() {
    Page[] pages = {new Page(), new Page()};
    for (Page p : pages) Check.isTrue(!p.allocateByteBuf(8192, false, true), "fresh memory");
    for (Page p : pages) Check.equal(0, p.releaseMemory(p.bbuf, true, true), "to the pool");
    Check.equal(2, tc.getNumAvailRAPages(), "two given back");
    Page again = new Page();
    Check.isTrue(again.allocateByteBuf(8192, true, true), "one taken from the pool");
    Check.equal(1, tc.getNumAvailRAPages(), "one left");
    again.releaseMemory(again.bbuf, false, false);
    Check.equal(1, tc.getNumAvailRAPages(), "freed memory is no read-ahead page");
    Check.equal(0, tc.getNumRAPages(), "total is not kept");
  }

  static void masksAndBuckets(long client) {
    ResultHolder r = new ResultHolder();
    TeskDataMask[] masks = tc.getalldatamasks(client, r, null);
    Check.isTrue(masks != null, "masks, error " + r.error);
    Check.equal(7, masks.length, "seven built-in masks");
    for (int i = 0; i < masks.length; ++i) Check.equal(i + 1, masks[i].id, "id order");
    Check.equal("tkddm_redact", masks[0].name, "first mask");
    Check.equal(13, masks[0].app.length, "its value types");
    Check.equal("Boolean", masks[0].app[0], "first type");
    Check.equal("Array", masks[0].app[12], "last type");
    // The exit line follows a built array only: a refused user ends the
    // call before it.
    TeskUserInfo stranger = Identity.user(0x7ffe1234L, true, new int[] {9}, new byte[] {4, 5});
    ResultHolder refusedUser = new ResultHolder();
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    TeskDataMask[] none = tc.getalldatamasks(client, refusedUser, stranger);
    tc.getalldatamasks(client, new ResultHolder(), null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(null, none, "masks for a refused user");
    Check.equal(13, refusedUser.error, "a refused user's error");
    Check.equal(2, Check.occurrences(trace, " -- Enter JNI getalldatamasks --"), "enter lines");
    Check.equal(1, Check.occurrences(trace, " -- Exit JNI getalldatamask --"), "exit lines: " + trace);

    Object[][] refused = {
        // parent, bucket, domain
        {"", "", "d"}, {null, null, "d"}, {"/p", "b", null}, {"x".repeat(4000), "y".repeat(96), "d"},
    };
    for (Object[] c : refused) {
      ResultHolder b = new ResultHolder();
      byte[] reply = tc.creates3bucket(client, (String) c[0], (String) c[1], b, null,
          (String) c[2], 1, false, 0);
      Check.equal(new byte[] {0x08, 22}, reply, "status 22 for " + c[1]);
      Check.equal(22, b.error, "error for " + c[1]);
    }
    ResultHolder untouched = new ResultHolder();
    byte[] reply = tc.creates3bucket(client, "", "jni-bucket", untouched, null, "no.such.domain",
        1, false, 0);
    Check.isTrue(reply != null && reply.length > 2 && reply[0] == 0x08 && reply[1] != 0,
        "a failed creation's status");
    Check.equal(0, untouched.error, "the result object is not written");
  }

  static void cluster(long client) throws Exception {
    TestHooks.prepareRoutines("blue", "zk1:5181");
    JNIFsStatus status = tc.getStatus(client);
    Check.isTrue(status != null, "status");
    Check.equal(100L << 20, status.capacity, "capacity");
    Check.equal(40L << 20, status.used, "used");
    Check.equal(60L << 20, status.remaining, "remaining");
    JNIFsStatus none = tc.getStatus(0);
    Check.equal(0L, none.capacity, "no client: no capacity");

    Check.equal("zk1:5181", tc.getZkConnectString(client, true), "ZooKeeper text");
    TestHooks.prepareRoutines("blue", "zk2:5181");
    Check.equal("zk1:5181", tc.getZkConnectString(client, true), "from the cache");
    Check.equal("zk2:5181", tc.getZkConnectString(client, false), "asked again");
    Check.equal(null, tc.getZkConnectString(0, true), "no client");

    FileHooks.setClusterGroup(new String[] {"east", "west"});
    byte[] groups = tc.fetchGNSClusters(client);
    Check.isTrue(groups != null, "cluster groups");
    String listed = Protoc.decode("grix.proto", "tesk.fs.grix.ClusterGroupListResponse", groups);
    Check.equal("[0]", Protoc.values(listed, "status").toString(), "status of " + listed);
    Check.equal("[east, west]", Protoc.values(listed, "clustername").toString(),
        "the location server's list");
    Check.equal(null, tc.fetchGNSClusters(0), "no client");
  }
}
