package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.fs.jni.TeskUserInfo;

// The first user object that reaches the support layer decides its member
// ids: when its class lacks one, that is logged once and every later
// thread-user step fails the same way, whatever object it is given.
public final class ThreadUserDecodeTest {
  static final String DECODE = "SetThreadUser: Unable to decode TeskUserInfo class";
  static final String MISSING =
      "UGIFieldsInfo: Unable to get the SetGroupIDList method ID";
  static final TeskClient tc = new TeskClient();
  static long client;
  static long table;

  public static void main(String[] args) throws Exception {
    // A client started (it starts the library's trace) but no user object
    // seen yet.
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    // The client's trace as text on standard error, record by record.
    FennClientInitParams params = new FennClientInitParams();
    params.allTrace = "ERROR";
    client = FileHooks.openClient(tc, "text", params);
    Check.equal(0, TableHooks.makeTable(client, "/jt_decode", new String[] {"cf"}, null, false),
        "table made");
    table = TableHooks.openTable(client, "/jt_decode");
    Check.isTrue(table != 0, "table opened");
    Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {TableRows.get("k")}, false,
        false, null), "a null user needs no class");

    String first = setUserLines(new UserInfoWithoutGroupSetter());
    Check.isTrue(first.startsWith("-1|"), "a class lacking a member: " + first);
    Check.isTrue(first.contains(MISSING), "the missing member is named: " + first);
    Check.isTrue(first.contains(DECODE), "the decode failure is logged: " + first);

    String later = setUserLines(new TeskUserInfo("a", "a", true));
    Check.isTrue(later.startsWith("-1|"), "a good object after the failure: " + later);
    Check.isTrue(later.contains(DECODE), "decode failure again: " + later);
    Check.isTrue(!later.contains(MISSING), "the lookup is not tried again: " + later);
    TestHooks.addVolume(77, "jni.volume", true);
    int asked = TestHooks.grixCalls(17);
    Check.equal(null, tc.getVolName(client, 77, new TeskUserInfo("a", "a", false)),
        "a native acting for a user gives no result");
    Check.equal(asked, TestHooks.grixCalls(17), "and sends nothing");
    Check.equal("jni.volume", tc.getVolName(client, 77, null), "without a user object it works");
    TableHooks.closeTable(client, table);
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ThreadUserDecodeTest");
  }

  // "result|" then what the library wrote to standard error during a get
  // for the user object (of any class: the table natives take an Object),
  // which answers its thread-user step's result as it is.
  static String setUserLines(Object user) {
    TestHooks.startCapture(2);
    int result = TeskTableTools.GetRPC(client, table, new Object[] {TableRows.get("k")}, false,
        false, user);
    return result + "|" + TestHooks.endCapture();
  }
}
