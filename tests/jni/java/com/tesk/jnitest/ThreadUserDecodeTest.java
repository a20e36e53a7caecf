package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;

// The first user object that reaches the support layer decides its member
// ids: when its class lacks one, that is logged once and every later
// thread-user call fails the same way, whatever object it is given.
public final class ThreadUserDecodeTest {
  static final String DECODE = "SetThreadUser: Unable to decode TeskUserInfo class";
  static final String MISSING =
      "UGIFieldsInfo: Unable to get the SetGroupIDList method ID";

  public static void main(String[] args) throws Exception {
    // A client started (it starts the library's trace) but no user object
    // seen yet.
    Check.isTrue(TestHooks.startLocatedCluster(null) > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    TeskClient teskClient = new TeskClient();
    ResultHolder result = new ResultHolder();
    long client = teskClient.OpenClient2("jni.open", null, null, null, "text", false,
        new FennClientInitParams(), versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);
    Check.equal(0, ThreadUserHooks.setThreadUser(client, null), "a null user needs no class");
    long own = ThreadUserHooks.threadUid();

    String first = ThreadUserHooks.setThreadUserLines(client, new UserInfoWithoutGroupSetter());
    Check.isTrue(first.startsWith("-1|"), "a class lacking a member: " + first);
    Check.isTrue(first.contains(MISSING), "the missing member is named: " + first);
    Check.isTrue(first.contains(DECODE), "the decode failure is logged: " + first);
    Check.equal(own, ThreadUserHooks.threadUid(), "the thread's user untouched");

    String later = ThreadUserHooks.setThreadUserLines(client, new TeskUserInfo("a", "a", true));
    Check.isTrue(later.startsWith("-1|"), "a good object after the failure: " + later);
    Check.isTrue(later.contains(DECODE), "decode failure again: " + later);
    Check.isTrue(!later.contains(MISSING), "the lookup is not tried again: " + later);
    Check.equal(null, TestHooks.volumeName(client, 77, new TeskUserInfo("a", "a", false), false),
        "a routine acting for a user gives no result");
    teskClient.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ThreadUserDecodeTest");
  }
}
