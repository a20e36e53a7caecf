package com.tesk.jnitest;

import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;

// The identity the file natives act as on one reused Java thread: a native
// with a user object makes that user the thread's user before any request
// (a refused user sends nothing), and the natives without one (truncate,
// readlink) keep whatever identity the thread had.
public final class FileIdentityTest {
  static final int FILE_SERVER = 28;
  static final int MKDIR = 12;

  public static void main(String[] args) throws Exception {
    TeskClient tc = new TeskClient();
    long client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, ThreadUserHooks.setThreadUser(client, null), "default user");
    long own = ThreadUserHooks.threadUid();
    int[] defaultGroups = ThreadUserHooks.threadGroups();
    Check.equal(0, FileHooks.cWrite("/id.dat", new byte[100]), "file");

    TeskUserInfo self = user(own, new int[] {77, 78});
    TeskUserInfo stranger = user(own + 4242, new int[] {9});
    int[] selfGroups = {77, 78};

    // Each native with a user object, in turn with this thread's own user
    // under other groups and with the default user.
    String[] natives = {"open", "mkdirs", "getattr", "setxattr", "readdirplus", "fileCount",
        "printsecuritypolicies", "getdatamasknamefromid", "tierOp"};
    for (String name : natives) {
      Check.equal(0, call(tc, client, name, self), name + " as the caller");
      Check.equal(selfGroups, ThreadUserHooks.threadGroups(), name + " took the caller's groups");
      Check.equal(0, call(tc, client, name, null), name + " as the default user");
      Check.equal(defaultGroups, ThreadUserHooks.threadGroups(), name + " took the default");
    }

    // truncate and readlink keep the thread's earlier identity.
    Check.equal(0, call(tc, client, "getattr", self), "identity set");
    Check.equal(0, tc.truncate(client, "/id.dat", 100, new ResultHolder()), "truncate");
    Check.equal(selfGroups, ThreadUserHooks.threadGroups(), "truncate kept it");
    Check.equal(null, tc.readlink(client, "/id.dat", new ResultHolder()), "readlink of a file");
    Check.equal(selfGroups, ThreadUserHooks.threadGroups(), "readlink kept it");
    // So do the tablet natives, which take no user object either.
    tc.tabletstat(client, "3001.16.2", new ResultHolder());
    Check.equal(selfGroups, ThreadUserHooks.threadGroups(), "tabletstat kept it");
    tc.mergetableregion(client, "3001.16.2", new ResultHolder());
    Check.equal(selfGroups, ThreadUserHooks.threadGroups(), "mergetableregion kept it");

    // A user this client may not act for: refused before any request.
    int mkdirs = FileHooks.requests(FILE_SERVER, MKDIR);
    ResultHolder refused = new ResultHolder();
    Check.equal(243, tc.mkdirs(client, "/refused", 0x10, 0755, false, 0, refused, false, true,
        stranger), "refused user");
    Check.equal(243, refused.error, "refusal in the result object");
    Check.equal(mkdirs, FileHooks.requests(FILE_SERVER, MKDIR), "nothing sent");
    Check.equal(2L, FileHooks.cStat("/refused")[0], "nothing made");
    ResultHolder readRefused = new ResultHolder();
    Check.equal(Integer.MAX_VALUE, tc.readRPC(client, 0, new com.tesk.fs.jni.Page[1], 0, null,
        FileHooks.rootFid(), null, null, "id.dat", readRefused, null, stranger),
        "a refused read is no byte count");
    Check.equal(243, readRefused.error, "its error");

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("FileIdentityTest");
  }

  static TeskUserInfo user(long uid, int[] groups) {
    TeskUserInfo info = new TeskUserInfo("jni.user", "jni.user@realm", true);
    info.SetUserID((int) uid);
    info.SetGroupIDList(groups);
    info.SetEncryptedImpersonationMsg(new byte[] {1});
    return info;
  }

  static int call(TeskClient tc, long client, String name, TeskUserInfo user) {
    ResultHolder r = new ResultHolder();
    switch (name) {
      case "open": {
        InodeAttributes attrs = tc.open(client, "/id.dat", null, r, user);
        if (attrs != null) tc.closeFile(client, attrs.filePtr, false);
        return r.error;
      }
      case "mkdirs":
        return tc.mkdirs(client, "/iddir", 0x10, 0755, false, 0, r, false, true, user) == 17
            ? 0 : r.error;
      case "getattr":
        tc.getattr(client, "/id.dat", false, null, r, user);
        return r.error;
      case "setxattr":
        return tc.setxattr(client, "/id.dat", "user.who", new byte[] {1}, r, user);
      case "readdirplus":
        tc.readdirplus(client, "/", false, false, false, null, r, user);
        return r.error;
      case "fileCount":
        tc.fileCount(client, "/id.dat", r, user);
        return r.error;
      case "printsecuritypolicies":
        return tc.printsecuritypolicies(client, "/id.dat", false, user);
      case "getdatamasknamefromid":
        tc.getdatamasknamefromid(client, 7, r, user);
        return r.error;
      case "tierOp":
        tc.tierOp(client, 7, "/id.dat", false, false, 0, 0, 0, r, user);
        return r.error;
      default:
        Check.fail("no native " + name);
        return -1;
    }
  }
}
