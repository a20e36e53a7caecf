package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicReference;

// The thread user of natives on a cluster without security, where this
// client may act only as its own user: a null or plain user object gives
// the default user, an impersonated one is taken for the client's own uid
// and refused with 243 for any other, a routine acting for a refused user
// sends nothing, and threads sharing the client each act as their own
// caller.
public final class ThreadUserTest {
  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster(null) > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    TeskClient teskClient = new TeskClient();
    ResultHolder result = new ResultHolder();
    long client = teskClient.OpenClient2("jni.open", null, null, null, "text", false,
        new FennClientInitParams(), versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);

    Check.equal(0, ThreadUserHooks.setThreadUser(client, null), "null user");
    long own = ThreadUserHooks.threadUid();
    Check.isTrue(own >= 0, "the default user is set");
    int[] defaultGroups = ThreadUserHooks.threadGroups();

    TeskUserInfo plain = user(own + 12345, false, new int[] {5}, null);
    Check.equal(0, ThreadUserHooks.setThreadUser(client, plain), "a user not impersonated");
    Check.equal(own, ThreadUserHooks.threadUid(), "runs as the default user");
    Check.equal(defaultGroups, ThreadUserHooks.threadGroups(), "with the default groups");

    TeskUserInfo self = user(own, true, new int[] {77, 78}, new byte[] {1, 2, 3});
    Check.equal(0, ThreadUserHooks.setThreadUser(client, self), "impersonating itself");
    Check.equal(own, ThreadUserHooks.threadUid(), "own uid");
    Check.equal(new int[] {77, 78}, ThreadUserHooks.threadGroups(), "the object's groups");
    Check.equal(3, ThreadUserHooks.threadMessageLength(), "the object's message");

    long stranger = own + 4242;
    TeskUserInfo other = user(stranger, true, new int[] {9}, new byte[] {4, 5});
    String refused = ThreadUserHooks.setThreadUserLines(client, other);
    Check.isTrue(refused.startsWith("243|"), "another uid is refused: " + refused);
    Check.isTrue(refused.contains("ApiCommonSetThreadUser: User " + stranger
        + " is not authorized to perform this operation, check the impersonation configuration"),
        "the refusal is logged: " + refused);
    Check.equal(own, ThreadUserHooks.threadUid(), "the thread keeps its user");
    Check.equal(new int[] {77, 78}, ThreadUserHooks.threadGroups(), "and its groups");

    TestHooks.addVolume(77, "jni.volume", true);
    int asked = TestHooks.grixCalls(17);
    Check.equal(null, TestHooks.volumeName(client, 77, other, false), "refused routine");
    Check.equal(asked, TestHooks.grixCalls(17), "nothing sent for a refused user");
    Check.equal("jni.volume", TestHooks.volumeName(client, 77, null, false), "as the default");
    Check.equal(defaultGroups, ThreadUserHooks.threadGroups(), "null resets the groups");
    Check.equal(0, ThreadUserHooks.threadMessageLength(), "and drops the message");

    // Threads sharing the client each keep the identity their own calls set.
    concurrentUsers(client, own);

    // Credentials held by the stream natives: the same rule.
    Check.equal(-1, ThreadUserHooks.setThreadUserFromCredentials(client, own, null), "none");
    Check.equal(0, ThreadUserHooks.setThreadUserFromCredentials(client, own, new int[] {31, 32}),
        "own credentials");
    Check.equal(new int[] {31, 32}, ThreadUserHooks.threadGroups(), "their groups");
    Check.equal(-1, ThreadUserHooks.setThreadUserFromCredentials(client, stranger, new int[] {9}),
        "another uid's credentials");
    Check.equal(own, ThreadUserHooks.threadUid(), "not taken");
    Check.equal(new int[] {31, 32}, ThreadUserHooks.threadGroups(), "groups kept");

    teskClient.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("ThreadUserTest");
  }

  static void concurrentUsers(long client, long own) throws Exception {
    final int rounds = 25;
    CyclicBarrier barrier = new CyclicBarrier(2);
    AtomicReference<String> failure = new AtomicReference<>();
    Thread[] threads = new Thread[2];
    for (int t = 0; t < 2; ++t) {
      final int group = 5101 + t;
      threads[t] = new Thread(() -> {
        try {
          TeskUserInfo me = user(own, true, new int[] {group}, null);
          for (int i = 0; i < rounds; ++i) {
            barrier.await();
            int set = 0;
            if (i % 2 == 0) {
              set = ThreadUserHooks.setThreadUser(client, me);
            } else {
              TestHooks.volumeName(client, 77, me, true);
            }
            barrier.await();  // both have set theirs before either looks
            int[] groups = ThreadUserHooks.threadGroups();
            if (set != 0 || ThreadUserHooks.threadUid() != own || groups.length != 1
                || groups[0] != group) {
              failure.compareAndSet(null, "group " + group + " round " + i + ": set " + set
                  + ", groups " + java.util.Arrays.toString(groups));
            }
          }
        } catch (Exception e) {
          failure.compareAndSet(null, e.toString());
        }
      });
      threads[t].start();
    }
    for (Thread thread : threads) thread.join();
    Check.equal(null, failure.get(), "each thread acts as its own user");
  }

  static TeskUserInfo user(long uid, boolean impersonated, int[] groups, byte[] message) {
    TeskUserInfo info = new TeskUserInfo("jni.user", "jni.user@realm", impersonated);
    info.SetUserID((int) uid);
    info.SetGroupIDList(groups);
    info.SetEncryptedImpersonationMsg(message);
    return info;
  }
}
