package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.Page;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;

// The thread user of natives on a cluster without security, where this
// client may act only as its own user: a null or plain user object is the
// default user (whatever uid a plain one names, the requests carry the
// client's own), an impersonated one is taken for the client's own uid and
// refused with -13, logged, for any other (natives that report errors by
// their magnitude answer 13); natives acting for a refused user send
// nothing. (Acting as other users, where a ticket allows it:
// FileIdentityTest.)
public final class ThreadUserTest {
  static final int FILE_SERVER = 28;
  static final int MKDIR = 12;
  static final int VOLUME_NAME = 17;
  static final String LINK = "/tu.link";
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    Check.isTrue(FileHooks.startCluster() > 0, "cluster started");
    // The client's trace as text on standard error, record by record.
    FennClientInitParams params = new FennClientInitParams();
    params.allTrace = "ERROR";
    client = FileHooks.openClient(tc, "text", params);
    Identity.prepare(LINK);

    Check.equal(0, setUser(null), "null user");
    long own = Identity.probe(tc, client, LINK).uid;
    Check.isTrue(own >= 0, "the default user is set");

    Check.equal(0, setUser(Identity.user(own + 12345, false, new int[] {5}, null)),
        "a user not impersonated");
    Check.equal(own, Identity.probe(tc, client, LINK).uid, "runs as the default user");
    Check.equal(0, setUser(Identity.user(own, true, new int[] {77, 78}, new byte[] {1, 2, 3})),
        "impersonating itself");
    Check.equal(own, Identity.probe(tc, client, LINK).uid, "its own uid");

    long stranger = own + 4242;
    TeskUserInfo other = Identity.user(stranger, true, new int[] {9}, new byte[] {4, 5});
    TestHooks.startCapture(2);
    int refused = setUser(other);
    String logged = TestHooks.endCapture();
    Check.equal(-13, refused, "another uid is refused");
    Check.isTrue(logged.contains("ApiCommonSetThreadUser: User " + stranger
        + " is not authorized to perform this operation, check the impersonation configuration"),
        "the refusal is logged: " + logged);

    refusedNativesSendNothing(other);

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ThreadUserTest");
  }

  // The thread-user step of a native that answers its result as it is.
  static int setUser(TeskUserInfo user) {
    return tc.NewFidPath(client, null, 3001, 16, 2, user, "/", true);
  }

  static void refusedNativesSendNothing(TeskUserInfo other) {
    TestHooks.addVolume(77, "jni.volume", true);
    int asked = TestHooks.grixCalls(VOLUME_NAME);
    Check.equal(null, tc.getVolName(client, 77, other), "refused volume name");
    Check.equal(asked, TestHooks.grixCalls(VOLUME_NAME), "nothing asked for a refused user");
    Check.equal("jni.volume", tc.getVolName(client, 77, null), "as the default user");
    Check.equal(asked + 1, TestHooks.grixCalls(VOLUME_NAME), "asked as the default user");

    int mkdirs = FileHooks.requests(FILE_SERVER, MKDIR);
    ResultHolder refused = new ResultHolder();
    Check.equal(13, tc.mkdirs(client, "/refused", 0x10, 0755, false, 0, refused, false, true,
        other), "refused mkdirs");
    Check.equal(13, refused.error, "refusal in the result object");
    Check.equal(mkdirs, FileHooks.requests(FILE_SERVER, MKDIR), "nothing sent");
    Check.equal(2L, FileHooks.cStat("/refused")[0], "nothing made");
    Check.equal(0, FileHooks.cWrite("/tu.dat", new byte[10]), "a file to read");
    ResultHolder readRefused = new ResultHolder();
    Page page = new Page();
    page.allocateByteBuf(8192, false, false);
    page.validLen = 10;
    Check.equal(Integer.MAX_VALUE, tc.readRPC(client, 0, new Page[] {page}, 0, null,
        FileHooks.rootFid(), null, null, "tu.dat", readRefused, null, other),
        "a refused read is no byte count");
    Check.equal(0, readRefused.error, "a refused read writes nothing back");
    int asDefault = tc.readRPC(client, 0, new Page[] {page}, 0, null, FileHooks.rootFid(), null,
        null, "tu.dat", null, null, null);
    Check.isTrue(asDefault == -11 || asDefault == 10, "the default user reads it: " + asDefault);
    page.releaseMemory(page.bbuf, false, false);

    // A table fid text is read after the caller's identity is taken: the
    // refusal answers, even for a text that is no fid.
    ResultHolder[] fidRefused = {new ResultHolder(), new ResultHolder(), new ResultHolder()};
    Check.equal(0L, tc.opentablewithfid(client, "no fid", fidRefused[0], other),
        "refused table by fid");
    Check.equal(null, tc.gettablestats(client, "/tu.dat", "no fid", fidRefused[1], other),
        "refused index statistics");
    Check.equal(null, tc.getscanrangestats(client, "/tu.dat", "no fid", new byte[0], new byte[0],
        fidRefused[2], other), "refused range statistics");
    for (ResultHolder r : fidRefused) Check.equal(13, r.error, "the refusal, not the fid text");
  }
}
