package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import java.nio.ByteBuffer;

// What a client opened from Java keeps (the first opener's default text,
// the audit-path option) and the routines the file-system natives share
// through it: attributes and link targets by path,
// the cluster's ZooKeeper text and space, policy-id lists, entry counts,
// page objects.
public final class ClientRoutinesTest {
  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster(null) > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    TeskClient teskClient = new TeskClient();
    FennClientInitParams params = new FennClientInitParams();
    params.setSeperateAuditPath = true;
    ResultHolder result = new ResultHolder();

    long client = teskClient.OpenClient2("jni.open", null, null, null, "first text", false,
        params, versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);
    Check.equal("first text", TestHooks.clientDefaultText(client), "opener's default text kept");
    Check.isTrue(TestHooks.clientSeparateAuditPath(client), "audit-path option copied");
    long again = teskClient.OpenClient2("jni.open", null, null, null, "second text", false,
        new FennClientInitParams(), versions[0], versions[1], true, result);
    Check.equal(client, again, "shared client");
    Check.equal("first text", TestHooks.clientDefaultText(client),
        "a later opener's text does not replace the first");
    Check.isTrue(!TestHooks.clientSeparateAuditPath(client), "the latest opener's option");

    TestHooks.prepareRoutines("blue", "zk1:5181");
    Check.equal("0:blue", TestHooks.xattrByPath(client, "/x.dat", "user.color"),
        "attribute by path");
    Check.equal("61:", TestHooks.xattrByPath(client, "/x.dat", "user.size"),
        "attribute the file lacks");
    Check.equal("2:", TestHooks.xattrByPath(client, "/none.dat", "user.color"),
        "attribute of a missing path");
    // The file is replaced behind the client's back: the fid the client
    // cached names a file that is gone, so the routine asks again.
    TestHooks.prepareRoutines("green", "zk1:5181");
    Check.equal("0:green", TestHooks.xattrByPath(client, "/x.dat", "user.color"),
        "a stale cached fid is looked up again");

    Check.equal("/x.dat", TestHooks.readlinkOfPath(client, "/lnk"), "link target");
    Check.equal(null, TestHooks.readlinkOfPath(client, "/x.dat"), "no target of a file");

    // The ZooKeeper text: fetched once while the cache serves it.
    Check.equal("zk1:5181", TestHooks.zkText(client, true), "first fetch");
    TestHooks.prepareRoutines("red", "zk2:5181");
    Check.equal("zk1:5181", TestHooks.zkText(client, true), "served from the cache");
    Check.equal("zk2:5181", TestHooks.zkText(client, false), "fetched without the cache");
    TestHooks.prepareRoutines("red", "");
    Check.equal("zk2:5181", TestHooks.zkText(client, false), "kept when none is given");

    long[] space = TestHooks.clusterSpace(client);
    Check.equal(0L, space[0], "capacity error");
    Check.equal(100L << 20, space[1], "capacity in bytes");
    Check.equal(40L << 20, space[2], "used bytes");

    Check.equal(new int[] {1, 2, 3, 5, 7, 9}, TestHooks.policyUnion(new int[] {1, 3, 5, 9},
        new int[] {2, 3, 7}), "policy union");
    Check.equal(new int[] {4}, TestHooks.policyUnion(new int[] {}, new int[] {4}),
        "union with an empty list");
    // total, directories, files, symlinks, volume links, devices, stores
    Check.equal(new int[] {8, 1, 2, 1, 1, 1, 1},
        TestHooks.countTypes(new int[] {1, 1, 2, 3, 4, 5, 11, 9}), "entry counts");

    // Compression names are exact and lower case: a miss fails with type 0.
    Object[][] names = {{"default", 0, 0}, {"lzf", 0, 1}, {"lz4", 0, 2}, {"zlib", 0, 3},
        {"LZ4", -1, 0}, {"lz5", -1, 0}, {"", -1, 0}};
    for (Object[] c : names) {
      Check.equal(new int[] {(Integer) c[1], (Integer) c[2]},
          TestHooks.compressionId((String) c[0]), "compression " + c[0]);
    }
    Check.equal("[0, 2049, 16, 2]", java.util.Arrays.toString(TestHooks.parseFidText("2049.16.2")),
        "fid text");
    Check.equal("[0, 4000000000, 4294967295, 7]",
        java.util.Arrays.toString(TestHooks.parseFidText("4000000000.4294967295.7")),
        "fid text of 32-bit ids");
    for (String bad : new String[] {"2049.16", "x.1.2", "", null}) {
      Check.equal(22L, TestHooks.parseFidText(bad)[0], "fid text " + bad);
    }

    Page page = new Page();
    page.isCompressed = true;
    page.bbuf = ByteBuffer.allocateDirect(8192);
    page.validStart = 512;
    page.validLen = 7680;
    page.pageId = (1L << 40) + 3;
    Check.equal("1 512 7680 1099511627779 8192", TestHooks.readPage(page), "page object");
    Check.equal(null, TestHooks.readPage(null), "no page");

    teskClient.CloseClient(again);
    teskClient.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ClientRoutinesTest");
  }
}
