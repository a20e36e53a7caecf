package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskDataMask;
import com.tesk.fs.jni.TeskSecurityPolicy;
import com.tesk.kvstore.KvStoreClient;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

// Security policies over trees and the policy and data-mask look-ups,
// against the simulated policy and file servers: the policies each entry
// holds afterwards are read from the simulated namespace.
public final class PolicyNativesTest {
  static final int FILE_SERVER = 28;
  static final int SETATTR = 125;
  static final int POLICY_SERVER = 5001;
  static final int COMPOSITE_LIST = 7;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    unresolvedClientHasNoPolicies();
    AdminHooks.addPolicy(1, "p.one");
    AdminHooks.addPolicy(3, "p.three");
    AdminHooks.addPolicy(5, "p.five");
    AdminHooks.addPolicy(7, "p.seven");
    AdminHooks.addPolicy(9, "p.nine");
    Check.equal(0, FileHooks.cWrite("/pt/a", new byte[] {1}), "file a");
    Check.equal(0, FileHooks.cWrite("/pt/d/b", new byte[] {1}), "file b");

    adding();
    setting();
    removing();
    refusedArguments();
    aFailingEntryIsTheWalksAnswer();
    aRefusedPolicyStopsTheWalk();
    printing();
    namesAndIds();
    dataMasks();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("PolicyNativesTest");
  }

  static final String[] TREE = {"/pt", "/pt/a", "/pt/d", "/pt/d/b"};

  // The policies of every entry of the tree, as "path=[ids]" texts.
  static String tree() {
    StringBuilder out = new StringBuilder();
    for (String path : TREE) out.append(path).append('=').append(Arrays.toString(AdminHooks.policiesOf(path))).append(' ');
    return out.toString().trim();
  }

  static void clear() {
    for (String path : TREE) Check.equal(0, AdminHooks.setPolicies(path, new int[0]), "cleared");
  }

  static int writes() { return FileHooks.requests(FILE_SERVER, SETATTR); }

  static void adding() {
    clear();
    Check.equal(0, tc.addsecuritypolicies(client, "/pt", new int[] {3, 1}, false, null), "add");
    Check.equal("/pt=[1, 3] /pt/a=[] /pt/d=[] /pt/d/b=[]", tree(), "only the path itself");
    Check.equal(0, tc.addsecuritypolicies(client, "/pt", new int[] {7}, true, null), "add 7");
    Check.equal("/pt=[1, 3, 7] /pt/a=[7] /pt/d=[7] /pt/d/b=[7]", tree(), "the whole tree");
    int before = writes();
    Check.equal(0, tc.addsecuritypolicies(client, "/pt", new int[] {7, 3}, false, null),
        "nothing new");
    Check.equal(before, writes(), "an entry that has them all is not written");

    // Its enter and exit lines are single DEBUG records, not trace pieces.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    tc.addsecuritypolicies(client, "/pt", new int[] {3}, false, null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Object[][] lines = {
        {" DEBUG JniCommon ", "Enter JNI addsecuritypolicies: path /pt recursive FALSE", 1},
        {" DEBUG JniCommon ", "Exit JNI addsecuritypolicies: path /pt ", 1},
        {" INFO JniCommon ", "JNI addsecuritypolicies", 0},
    };
    for (Object[] l : lines) {
      Check.equal(l[2], Check.records(trace, (String) l[0], (String) l[1]),
          l[0] + "records of \"" + l[1] + "\": " + trace);
    }
  }

  static void setting() {
    clear();
    Check.equal(0, AdminHooks.setPolicies("/pt/d", new int[] {3, 7}), "set-up");
    int before = writes();
    Check.equal(0, tc.setsecuritypolicies(client, "/pt/d", new int[] {7, 3}, false, null),
        "the same list");
    Check.equal(before, writes(), "an entry with the list already is left alone");
    Check.equal(0, tc.setsecuritypolicies(client, "/pt", new int[] {5, 1}, true, null), "set");
    Check.equal("/pt=[1, 5] /pt/a=[1, 5] /pt/d=[1, 5] /pt/d/b=[1, 5]", tree(), "exactly these");
    Check.equal(0, tc.setsecuritypolicies(client, "/pt", new int[0], true, null), "set none");
    Check.equal("/pt=[] /pt/a=[] /pt/d=[] /pt/d/b=[]", tree(), "an empty list clears them");
  }

  static void removing() {
    clear();
    Check.equal(0, AdminHooks.setPolicies("/pt/a", new int[] {3, 7}), "set-up a");
    Check.equal(0, AdminHooks.setPolicies("/pt/d", new int[] {7}), "set-up d");
    int before = writes();
    Check.equal(0, tc.removesecuritypolicies(client, "/pt", new int[] {3}, true, null), "remove");
    Check.equal("/pt=[] /pt/a=[7] /pt/d=[7] /pt/d/b=[]", tree(), "3 taken away");
    Check.equal(before + 1, writes(), "only the entry that held 3 was written");
    Check.equal(0, tc.removesecuritypolicies(client, "/pt", new int[] {9, 7}, true, null),
        "remove the rest");
    Check.equal("/pt=[] /pt/a=[] /pt/d=[] /pt/d/b=[]", tree(), "none left");
  }

  static void refusedArguments() {
    clear();
    int before = writes();
    Object[][] cases = {
        // native, path, ids
        {"add", "/pt", new int[] {3, 1, 3}},
        {"add", "/pt", new int[0]},
        {"add", "/pt", null},
        {"add", "", new int[] {3}},
        {"add", null, new int[] {3}},
        {"set", "/pt", new int[] {5, 3, 5}},
        {"set", "/pt", null},
        {"set", "", new int[] {3}},
        // An empty path is refused also when the list is empty.
        {"set", "", new int[0]},
        {"set", null, new int[0]},
        {"remove", "/pt", new int[0]},
        {"remove", "/pt", new int[] {7, 7}},
        {"remove", "", new int[] {7}},
        {"print", "", null},
        {"print", null, null},
    };
    for (Object[] c : cases) {
      Check.equal(22, walk((String) c[0], (String) c[1], (int[]) c[2], true),
          c[0] + " " + c[1] + " " + Check.show(c[2]));
    }
    Check.equal(before, writes(), "nothing written");
    Check.equal("/pt=[] /pt/a=[] /pt/d=[] /pt/d/b=[]", tree(), "nothing changed");
  }

  static int walk(String kind, String path, int[] ids, boolean recursive) {
    switch (kind) {
      case "add": return tc.addsecuritypolicies(client, path, ids, recursive, null);
      case "set": return tc.setsecuritypolicies(client, path, ids, recursive, null);
      case "remove": return tc.removesecuritypolicies(client, path, ids, recursive, null);
      default: return tc.printsecuritypolicies(client, path, recursive, null);
    }
  }

  // An entry whose policies cannot be read fails; the walk goes on to the
  // entries after it and still answers that failure, in every walk.
  static void aFailingEntryIsTheWalksAnswer() {
    String[] kinds = {"add", "set", "remove", "print"};
    for (String kind : kinds) {
      clear();
      Check.equal(0, AdminHooks.setPolicies("/pt/d", new int[] {3}), "set-up");
      Check.equal(0, AdminHooks.setPolicies("/pt/d/b", new int[] {3}), "set-up");
      // A list the client has not seen, whose look-up the server refuses.
      Check.equal(0, AdminHooks.setPolicies("/pt/a", new int[] {1, 9}), "set-up");
      FileHooks.failNext(POLICY_SERVER, COMPOSITE_LIST, 13, 1);
      TestHooks.startCapture(1);
      int status = walk(kind, "/pt", new int[] {3, 9}, true);
      TestHooks.endCapture();
      Check.equal(13, status, kind + " answers the failing entry's error");
      String after = tree();
      if (kind.equals("add")) {
        Check.isTrue(after.endsWith("/pt/d=[3, 9] /pt/d/b=[3, 9]"), "went on: " + after);
      } else if (kind.equals("set")) {
        Check.isTrue(after.endsWith("/pt/d=[3, 9] /pt/d/b=[3, 9]"), "went on: " + after);
      } else if (kind.equals("remove")) {
        Check.isTrue(after.endsWith("/pt/d=[] /pt/d/b=[]"), "went on: " + after);
      }
    }
  }

  static void aRefusedPolicyStopsTheWalk() {
    clear();
    AdminHooks.restrictPolicy(9, new com.sun.security.auth.module.UnixSystem().getUid() + 4242);
    Check.equal(13, tc.addsecuritypolicies(client, "/pt", new int[] {9}, true, null),
        "refused policy");
    Check.equal("/pt=[] /pt/a=[] /pt/d=[] /pt/d/b=[]", tree(), "the walk stopped at the start");
  }

  static void printing() {
    clear();
    Check.equal(0, AdminHooks.setPolicies("/pt/a", new int[] {3, 7}), "set-up");
    TestHooks.startCapture(1);
    int status = tc.printsecuritypolicies(client, "/pt", true, null);
    String printed = TestHooks.endCapture();
    Check.equal(0, status, "print");
    Set<String> lines = new HashSet<>(Arrays.asList(printed.trim().split("\n")));
    Check.equal(new HashSet<>(Arrays.asList("/pt", "/pt/a p.three,p.seven", "/pt/d", "/pt/d/b")),
        lines, "one line per entry");
    TestHooks.startCapture(1);
    tc.printsecuritypolicies(client, "/pt", false, null);
    Check.equal("/pt", TestHooks.endCapture().trim(), "not recursive: the path alone");
  }

  static void namesAndIds() {
    ResultHolder r = new ResultHolder();
    Check.equal(new int[] {3, 7}, tc.getsecuritypolicyids(client, "p.three,,p.seven", r, null),
        "two names between two commas");
    Check.equal(0, r.error, "no error");
    ResultHolder partly = new ResultHolder();
    Check.equal(new int[] {3}, tc.getsecuritypolicyids(client, "p.three,p.none,p.seven", partly,
        null), "the ids before the unknown name");
    Check.isTrue(partly.error != 0, "its error");
    ResultHolder none = new ResultHolder();
    Check.equal(null, tc.getsecuritypolicyids(client, "", none, null), "empty");
    Check.equal(22, none.error, "empty's error");

    ResultHolder n = new ResultHolder();
    Check.equal("p.three,p.seven", tc.getsecuritypolicynames(client, new int[] {3, 7}, n, null),
        "names");
    ResultHolder unknown = new ResultHolder();
    Check.equal("p.three", tc.getsecuritypolicynames(client, new int[] {3, 4242}, unknown, null),
        "the names before the unknown id");
    Check.isTrue(unknown.error != 0, "its error");
    ResultHolder noIds = new ResultHolder();
    Check.equal(null, tc.getsecuritypolicynames(client, null, noIds, null), "no ids");
    Check.equal(22, noIds.error, "no ids' error");

    ResultHolder info = new ResultHolder();
    TeskSecurityPolicy[] cached = tc.getsecuritypolicyinfo(client, info, null);
    Check.isTrue(cached != null, "cached policies, error " + info.error);
    Set<String> seen = new HashSet<>();
    for (TeskSecurityPolicy p : cached) seen.add(p.policyID + ":" + p.policyName);
    Check.isTrue(seen.containsAll(Arrays.asList("3:p.three", "7:p.seven")), "cached: " + seen);
  }

  static void unresolvedClientHasNoPolicies() {
    ResultHolder r = new ResultHolder();
    Check.equal(null, tc.getsecuritypolicyinfo(client, r, null), "nothing resolved yet");
    Check.equal(0, r.error, "and no error");
  }

  static void dataMasks() {
    ResultHolder r = new ResultHolder();
    TeskDataMask mask = tc.getdatamask(client, "tkddm_last4", r, null);
    Check.isTrue(mask != null, "mask, error " + r.error);
    Check.equal(2, mask.id, "its id");
    Check.equal("[String, Array]", Arrays.toString(mask.app), "its types");
    ResultHolder capitals = new ResultHolder();
    Check.equal(null, tc.getdatamask(client, "TKDDM_LAST4", capitals, null), "names are exact");
    Check.equal(2, capitals.error, "no such mask");
    ResultHolder noName = new ResultHolder();
    Check.equal(null, tc.getdatamask(client, null, noName, null), "no name");
    Check.equal(2, noName.error, "no name's error");

    Check.equal("tkddm_date", tc.getdatamasknamefromid(client, 7, new ResultHolder(), null),
        "name of 7");
    for (int id : new int[] {0, 8}) {
      ResultHolder bad = new ResultHolder();
      Check.equal(null, tc.getdatamasknamefromid(client, id, bad, null), "id " + id);
      Check.equal(2, bad.error, "id " + id + "'s error");
    }
  }
}
