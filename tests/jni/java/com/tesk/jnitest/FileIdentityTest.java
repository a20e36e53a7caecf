package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.InodeAttributes;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicReference;

// The identity the file natives act as on a secure cluster whose ticket
// lets this client act for other users, as the file server receives it
// (see Identity). A native with an impersonated user object makes that
// user, with its groups and message, the thread's user before any request;
// a null or plain object makes the default user; the natives without one
// (truncate, readlink, the tablet natives) keep whatever identity the
// thread had; threads sharing the client each act as their own caller.
public final class FileIdentityTest {
  static final String ROOM = "/idroom";
  static final String FILE = ROOM + "/id.dat";
  static final String LINK = "/id.link";
  static final TeskClient tc = new TeskClient();
  static long client;
  static long own;

  public static void main(String[] args) throws Exception {
    Check.isTrue(Sim.start("located", true, true, true) > 0, "secure cluster started");
    client = FileHooks.openClient(tc, "text", new FennClientInitParams());
    // A room every user may write in, with a file every user may change.
    Check.equal(0, Sim.call("make", ROOM, 2, 0777, "").integer(0), "room");
    Check.equal(0, Sim.call("make", FILE, 1, 0666, "").integer(0), "file");
    Identity.prepare(LINK);

    Check.equal(0, call("getattr", null), "as the default user");
    Identity defaults = Identity.probe(tc, client, LINK);
    own = defaults.uid;
    Check.equal(0, defaults.messageLength, "the default user carries no message");

    eachNativeTakesItsUser(defaults);
    nativesWithoutAUserKeepIt();
    storeNativesKeepIt();
    plainAndNullObjects(defaults);
    threadsActAsTheirOwnCallers();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("FileIdentityTest");
  }

  // Each native with a user object, in turn with another user and with the
  // default user.
  static void eachNativeTakesItsUser(Identity defaults) throws Exception {
    TeskUserInfo other = Identity.user(own + 4242, true, new int[] {77, 78}, new byte[] {1, 2, 3});
    String[] natives = {"open", "mkdirs", "getattr", "setxattr", "readdirplus", "fileCount",
        "printsecuritypolicies", "getdatamasknamefromid", "tierOp"};
    for (String name : natives) {
      Check.equal(0, call(name, other), name + " as the other user");
      Identity taken = Identity.probe(tc, client, LINK);
      Check.equal(own + 4242, taken.uid, name + " took the other user");
      Check.equal(new int[] {77, 78}, taken.groups, name + " with its groups");
      Check.equal(3, taken.messageLength, name + " and its message");
      Check.equal(0, call(name, null), name + " as the default user");
      Identity back = Identity.probe(tc, client, LINK);
      Check.equal(own, back.uid, name + " took the default user");
      Check.equal(defaults.groups, back.groups, name + " with the default groups");
      Check.equal(0, back.messageLength, name + " without a message");
    }
  }

  static void nativesWithoutAUserKeepIt() throws Exception {
    final long kept = own + 17;
    Check.equal(0, call("getattr", Identity.user(kept, true, new int[] {31}, null)), "identity set");
    // A truncate never extends a file: one of the empty file to 100 bytes
    // answers 1 (whoever asks) and sends no attribute change; one to its
    // size is sent, as the kept user.
    long changes = setattrs();
    Check.equal(1, tc.truncate(client, FILE, 100, new ResultHolder()), "a truncate that extends");
    Check.equal(changes, setattrs(), "nothing sent for it");
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "truncate kept it");
    Check.equal(0, tc.truncate(client, FILE, 0, new ResultHolder()), "a truncate to the size");
    Check.equal(changes + 1, setattrs(), "sent");
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "truncate kept it");
    Check.equal(null, tc.readlink(client, FILE, new ResultHolder()), "readlink of a file");
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "readlink kept it");
    tc.tabletstat(client, "3001.16.2", new ResultHolder());
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "tabletstat kept it");
    tc.mergetableregion(client, "3001.16.2", new ResultHolder());
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "mergetableregion kept it");
  }

  // The store natives and bucket removal take no user object either; the
  // mount native takes one.
  static void storeNativesKeepIt() throws Exception {
    Check.equal(0, AdminHooks.makeKvStore(ROOM + "/kv", 3), "store");
    byte[] key = Protoc.encode("fileserver.proto", "tesk.fs.KvStoreKey",
        "keytype: UintKey uintkey: 1");
    byte[] fid = Protoc.encode("common.proto", "tesk.fs.FidMsg",
        AdminHooks.fidOf(ROOM + "/kv").replaceFirst("(\\d+)\\.(\\d+)\\.(\\d+)",
            "cid: $1 cinum: $2 uniq: $3"));
    final long kept = own + 18;
    Check.equal(0, call("getattr", Identity.user(kept, true, new int[] {77, 78}, null)), "identity set");
    tc.lookupkv(client, ROOM + "/kv", key, new ResultHolder());
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "lookupkv kept it");
    tc.scanKV(client, ROOM + "/kv", null, null, 0, false, new ResultHolder());
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "scanKV kept it");
    tc.scankvgivenfid(client, fid, key, null, new ResultHolder());
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "scankvgivenfid kept it");
    tc.removes3bucket(client, "b", new ResultHolder(), null, "no.such.domain");
    Check.equal(kept, Identity.probe(tc, client, LINK).uid, "removes3bucket kept it");
    tc.mountVolume(client, "jni.none", ROOM + "/m", null, null, 0755);
    Check.equal(own, Identity.probe(tc, client, LINK).uid, "mountVolume took its own user");
  }

  // An object not marked impersonated, whatever uid it names, is the
  // default user; a null one also drops the message.
  static void plainAndNullObjects(Identity defaults) throws Exception {
    Check.equal(0, call("getattr", Identity.user(own + 12345, false, new int[] {5}, new byte[] {9})),
        "a plain object");
    Identity plain = Identity.probe(tc, client, LINK);
    Check.equal(own, plain.uid, "a plain object acts as the default user");
    Check.equal(defaults.groups, plain.groups, "with the default groups");
    Check.equal(0, call("getattr", Identity.user(own + 99, true, new int[] {6}, new byte[] {9, 9})),
        "an impersonated one");
    Check.equal(2, Identity.probe(tc, client, LINK).messageLength, "its message");
    Check.equal(0, call("getattr", null), "a null object");
    Identity none = Identity.probe(tc, client, LINK);
    Check.equal(own, none.uid, "null is the default user");
    Check.equal(defaults.groups, none.groups, "null resets the groups");
    Check.equal(0, none.messageLength, "and drops the message");
  }

  // Two threads sharing the client, each alternating natives with its own
  // user object and probes: every request of a thread carries its user.
  static void threadsActAsTheirOwnCallers() throws Exception {
    final int rounds = 10;
    CyclicBarrier barrier = new CyclicBarrier(2);
    AtomicReference<String> failure = new AtomicReference<>();
    Thread[] threads = new Thread[2];
    for (int t = 0; t < 2; ++t) {
      final long uid = own + 5101 + t;
      final String link = LINK + "." + t;
      Identity.prepare(link);
      threads[t] = new Thread(() -> {
        try {
          TeskUserInfo me = Identity.user(uid, true, new int[] {(int) uid}, null);
          for (int i = 0; i < rounds; ++i) {
            barrier.await();
            ResultHolder r = new ResultHolder();
            tc.getattr(client, FILE, false, null, r, me);
            barrier.await();  // both have set theirs before either probes
            Identity seen = Identity.probe(tc, client, link);
            if (r.error != 0 || seen.uid != uid || seen.groups.length != 1
                || seen.groups[0] != (int) uid) {
              failure.compareAndSet(null, "uid " + uid + " round " + i + ": error " + r.error
                  + ", sent as " + seen.uid + " " + java.util.Arrays.toString(seen.groups));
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

  // Attribute changes the file server received (either procedure).
  static long setattrs() {
    return Sim.call("count", Identity.FILE_SERVER, 2).number(0)
        + Sim.call("count", Identity.FILE_SERVER, 125).number(0);
  }

  static int call(String name, TeskUserInfo user) {
    ResultHolder r = new ResultHolder();
    switch (name) {
      case "open": {
        InodeAttributes attrs = tc.open(client, FILE, null, r, user);
        if (attrs != null) tc.closeFile(client, attrs.filePtr, false);
        return r.error;
      }
      case "mkdirs":
        return tc.mkdirs(client, ROOM + "/dir", 0x10, 0777, false, 0, r, false, true, user) == 17
            ? 0 : r.error;
      case "getattr":
        tc.getattr(client, FILE, false, null, r, user);
        return r.error;
      case "setxattr":
        return tc.setxattr(client, FILE, "user.who", new byte[] {1}, r, user);
      case "readdirplus":
        tc.readdirplus(client, ROOM, false, false, false, null, r, user);
        return r.error;
      case "fileCount":
        tc.fileCount(client, FILE, r, user);
        return r.error;
      case "printsecuritypolicies":
        return tc.printsecuritypolicies(client, FILE, false, user);
      case "getdatamasknamefromid":
        tc.getdatamasknamefromid(client, 7, r, user);
        return r.error;
      case "tierOp":
        tc.tierOp(client, 7, FILE, false, false, 0, 0, 0, r, user);
        return r.error;
      default:
        Check.fail("no native " + name);
        return -1;
    }
  }
}
