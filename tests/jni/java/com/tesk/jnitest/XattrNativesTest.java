package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import com.tesk.kvstore.KvStoreClient;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

// getxattr, setxattr, listxattr, removexattr, getuserpermission and setace
// against the simulated cluster. The serialized replies and ACE lists are
// read and written here with a small decoder of the wire format.
public final class XattrNativesTest {
  static final int FILE_SERVER = 28;
  static final int PERMISSION = 3;
  static final int PATH_WALK = 21;
  static final int SET_XATTR = 148;
  static final TeskClient tc = new TeskClient();
  static long client;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, FileHooks.cWrite("/x/f", new byte[] {1}), "file");
    Check.equal(0, FileHooks.makeLink("xlink", "/x/f"), "link");

    attributes();
    permissions();
    aces();
    aceWrites();
    aceReadAndRemoval();
    lookupFailures();
    hintBeforeIdentity();
    refusedUser();

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("XattrNativesTest");
  }

  // Length-delimited fields `number` of a message, in order.
  static List<byte[]> fields(byte[] message, int number) {
    List<byte[]> out = new ArrayList<>();
    int i = 0;
    while (i < message.length) {
      long[] tag = varint(message, i);
      i = (int) tag[1];
      int wire = (int) (tag[0] & 7);
      if (wire == 0) {
        i = (int) varint(message, i)[1];
      } else if (wire == 2) {
        long[] length = varint(message, i);
        i = (int) length[1];
        byte[] body = java.util.Arrays.copyOfRange(message, i, i + (int) length[0]);
        if ((tag[0] >> 3) == number) out.add(body);
        i += (int) length[0];
      } else {
        Check.fail("wire type " + wire);
      }
    }
    return out;
  }

  static long firstVarint(byte[] message, int number) {
    int i = 0;
    while (i < message.length) {
      long[] tag = varint(message, i);
      i = (int) tag[1];
      if ((tag[0] & 7) == 0) {
        long[] v = varint(message, i);
        if ((tag[0] >> 3) == number) return v[0];
        i = (int) v[1];
      } else {
        long[] length = varint(message, i);
        i = (int) length[1] + (int) length[0];
      }
    }
    return -1;
  }

  static long[] varint(byte[] b, int i) {
    long value = 0;
    for (int shift = 0;; shift += 7) {
      byte x = b[i++];
      value |= (long) (x & 0x7f) << shift;
      if ((x & 0x80) == 0) return new long[] {value, i};
    }
  }

  static void writeVarint(ByteArrayOutputStream out, long v) {
    while ((v & ~0x7fL) != 0) {
      out.write((int) ((v & 0x7f) | 0x80));
      v >>>= 7;
    }
    out.write((int) v);
  }

  // A FileACEs list of (type, expression) pairs.
  static byte[] aceList(Object... pairs) {
    ByteArrayOutputStream list = new ByteArrayOutputStream();
    for (int i = 0; i < pairs.length; i += 2) {
      ByteArrayOutputStream ace = new ByteArrayOutputStream();
      ace.write(0x08);
      writeVarint(ace, (Integer) pairs[i]);
      byte[] text = ((String) pairs[i + 1]).getBytes(StandardCharsets.UTF_8);
      ace.write(0x12);
      writeVarint(ace, text.length);
      ace.write(text, 0, text.length);
      list.write(0x0a);
      writeVarint(list, ace.size());
      list.write(ace.toByteArray(), 0, ace.size());
    }
    return list.toByteArray();
  }

  // "type:expression" of each stored entry.
  static List<String> storedAces(String path) {
    ResultHolder r = new ResultHolder();
    byte[] reply = tc.getxattr(client, path, "ace", r, null);
    Check.isTrue(reply != null, "ace of " + path + ", error " + r.error);
    List<String> out = new ArrayList<>();
    for (byte[] value : fields(reply, 2)) {
      for (byte[] ace : fields(value, 1)) {
        out.add(firstVarint(ace, 1) + ":" + new String(fields(ace, 2).get(0),
            StandardCharsets.UTF_8));
      }
    }
    return out;
  }

  static String value(byte[] reply) {
    return new String(fields(reply, 2).get(0), StandardCharsets.UTF_8);
  }

  static void attributes() {
    ResultHolder result = new ResultHolder();
    Check.equal(0, tc.setxattr(client, "/x/f", "user.color", "blue".getBytes(), result, null),
        "set");
    Check.equal("blue", value(tc.getxattr(client, "/x/f", "user.color", result, null)), "get");
    List<String> names = new ArrayList<>();
    for (byte[] n : fields(tc.listxattr(client, "/x/f", result, null), 2)) {
      names.add(new String(n, StandardCharsets.UTF_8));
    }
    Check.isTrue(names.contains("user.color"), "listed: " + names);

    // On a link, the link's own attributes.
    Check.equal(0, tc.setxattr(client, "/xlink", "user.side", "link".getBytes(), result, null),
        "set on the link");
    Check.equal("link", value(tc.getxattr(client, "/xlink", "user.side", result, null)),
        "the link's attribute");
    ResultHolder onTarget = new ResultHolder();
    Check.equal(null, tc.getxattr(client, "/x/f", "user.side", onTarget, null),
        "not the target's");
    Check.isTrue(onTarget.error != 0, "the target lacks it");

    Check.equal(0, tc.removexattr(client, "/x/f", "user.color", result, null), "removed");
    ResultHolder gone = new ResultHolder();
    Check.equal(null, tc.getxattr(client, "/x/f", "user.color", gone, null), "gone");
    Check.isTrue(gone.error != 0, "gone's error");

    ResultHolder untouched = new ResultHolder();
    Check.equal(22, tc.setxattr(client, "/x/f", "user.color", null, untouched, null),
        "no value");
    Check.equal(0, untouched.error, "no value writes nothing");
    Object[][] refused = {
        {"set", "ace", 22}, {"remove", "ace", 22}, {"set", "", 22}, {"setpath", "", 22},
    };
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      int status = c[0].equals("set")
          ? tc.setxattr(client, "/x/f", (String) c[1], new byte[] {1}, r, null)
          : c[0].equals("remove") ? tc.removexattr(client, "/x/f", (String) c[1], r, null)
          : tc.setxattr(client, (String) c[1], "user.a", new byte[] {1}, r, null);
      Check.equal(c[2], status, c[0] + " " + c[1]);
      Check.equal(c[2], r.error, c[0] + " " + c[1] + " error");
    }
    Check.equal(-1, tc.setxattr(client, null, "user.a", new byte[] {1}, new ResultHolder(), null),
        "null path");
    Check.equal(null, tc.listxattr(client, "/x/none", result, null), "list of a missing file");
    Check.equal(2, result.error, "its error");
  }

  static void permissions() {
    ResultHolder result = new ResultHolder();
    Check.equal(5, tc.getuserpermission(client, "/x/f", 5, result, null), "owner reads (1), modifies (4)");
    ResultHolder missing = new ResultHolder();
    Check.equal(0, tc.getuserpermission(client, "/x/none", 4, missing, null), "missing");
    Check.equal(2, missing.error, "missing's error");
    Check.equal(-1, tc.getuserpermission(client, null, 4, new ResultHolder(), null), "null path");

    // A refused check is written at error level, so it shows from INFO on.
    KvStoreClient.setLogLevel("INFO");
    FileHooks.failNext(FILE_SERVER, PERMISSION, 13, 1);
    TestHooks.startCapture(2);
    ResultHolder refused = new ResultHolder();
    int granted = tc.getuserpermission(client, "/x/f", 5, refused, null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(0, granted, "nothing granted after a failure");
    Check.equal(13, refused.error, "the server's refusal");
    Check.isTrue(trace.contains("getuserpermission failed for file /x/f"), "its line: " + trace);
  }

  // The hint path is looked up before the path, and a failed look-up of it
  // ends the call; an entry past the 128 positions the access-type table
  // can record is left out; a refused write has its own line.
  static void aceWrites() {
    Check.equal(0, tc.setace(client, "/x/f", aceList(3, "p"), true, null, new ResultHolder(),
        null), "ACEs before");
    Check.equal(0, FileHooks.cWrite("/x/hint", new byte[] {1}), "hint file");
    Check.isTrue(tc.listxattr(client, "/x/f", new ResultHolder(), null) != null,
        "the path known to the client");
    FileHooks.failNext(FILE_SERVER, PATH_WALK, 2, 1);
    ResultHolder hinted = new ResultHolder();
    Check.equal(2, tc.setace(client, "/x/f", aceList(1, "h"), true, "/x/hint", hinted, null),
        "a hint that vanished");
    Check.equal(2, hinted.error, "its error");
    Check.equal(List.of("3:p"), storedAces("/x/f"), "nothing stored after a failed hint");

    Object[] many = new Object[2 * 129];
    for (int i = 0; i < 128; ++i) {
      many[2 * i] = 1;
      many[2 * i + 1] = "a" + i;
    }
    many[256] = 2;
    many[257] = "late";
    Check.equal(0, tc.setace(client, "/x/f", aceList(many), true, null, new ResultHolder(), null),
        "129 entries");
    Check.equal(List.of("1:a127"), storedAces("/x/f"), "the entry at position 128 left out");

    KvStoreClient.setLogLevel("DEBUG");
    Object[][] cases = {
        // hint path, scripted write status, its answers (the client's call
        // asks again four times after a 40), status, line
        {"/x/none", 0, 0, 2, "setace: File /x/none, LookupFid rpc error = 2"},
        {null, 40, 5, 40, "FileAce feature is not supported. Please enable GRIX feature - "
            + "\"krell.feature.fileace.support\""},
        {null, 13, 1, 13, "setace: setxattr failed for file /x/f, Permission denied(13)"},
    };
    for (Object[] c : cases) {
      if ((Integer) c[2] != 0) {
        FileHooks.failNext(FILE_SERVER, SET_XATTR, (Integer) c[1], (Integer) c[2]);
      }
      TestHooks.startCapture(2);
      int status = tc.setace(client, "/x/f", aceList(1, "r"), true, (String) c[0],
          new ResultHolder(), null);
      String trace = TestHooks.endCapture();
      String what = "hint " + c[0] + ", write " + c[1];
      Check.equal(c[3], status, what);
      Check.isTrue(trace.contains((String) c[4]), what + ": its line: " + trace);
      Check.equal((Integer) c[3] == 13 ? 1 : 0, Check.occurrences(trace, "setace: setxattr failed"),
          what + ": the write's failure line: " + trace);
    }
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(List.of("1:a127"), storedAces("/x/f"), "refused writes stored nothing");
  }

  // getace hands over the same reply as getxattr of "ace"; delace removes
  // the stored ACEs.
  static void aceReadAndRemoval() {
    Check.equal(0, FileHooks.cWrite("/x/acl", new byte[] {1}), "file");
    ResultHolder none = new ResultHolder();
    Check.equal(null, tc.getace(client, "/x/acl", none, null, -1), "no ACEs yet");
    Check.equal(61, none.error, "no ACEs' error");
    Check.equal(0, tc.setace(client, "/x/acl", aceList(1, "u:a"), true, null, new ResultHolder(),
        null), "setace");
    ResultHolder r = new ResultHolder();
    byte[] got = tc.getace(client, "/x/acl", r, null, -1);
    Check.equal(tc.getxattr(client, "/x/acl", "ace", new ResultHolder(), null), got,
        "getace, error " + r.error);
    Check.equal(0, tc.delace(client, "/x/acl", new ResultHolder(), null), "delace");
    Check.equal(null, tc.getace(client, "/x/acl", new ResultHolder(), null, -1), "removed");

    Object[][] refused = {{"/x/acl", 2}, {"/x/none", 2}, {"", 22}};
    for (Object[] c : refused) {
      ResultHolder e = new ResultHolder();
      Check.equal(c[1], tc.delace(client, (String) c[0], e, null), "delace " + c[0]);
      Check.equal(c[1], e.error, "delace error " + c[0]);
      ResultHolder g = new ResultHolder();
      Check.equal(null, tc.getace(client, (String) c[0], g, null, -1), "getace " + c[0]);
      Check.isTrue(g.error != 0, "getace error " + c[0]);
    }
    Check.equal(-1, tc.delace(client, null, new ResultHolder(), null), "delace of null");
    Check.equal(null, tc.getace(client, null, new ResultHolder(), null, -1), "getace of null");

    // getace's enter line is a long text (INFO pieces); the failure lines
    // of both are single DEBUG records.
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    tc.getace(client, "/x/acl", new ResultHolder(), null, -1);
    tc.delace(client, "/x/acl", new ResultHolder(), null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    Object[][] lines = {
        {" INFO JniCommon ", ": -- Enter JNI getace -- /x/acl", 1},
        {" DEBUG JniCommon ", " -- Enter JNI getace -- /x/acl", 0},
        {" DEBUG JniCommon ", "getace: getxattr failed for file /x/acl, No data available(61)", 1},
        {" DEBUG JniCommon ", "delace: removexattr failed for file /x/acl", 1},
    };
    for (Object[] l : lines) {
      Check.equal(l[2], Check.records(trace, (String) l[0], (String) l[1]),
          l[0] + "records of \"" + l[1] + "\": " + trace);
    }
  }

  static void aces() {
    ResultHolder result = new ResultHolder();
    // The last entry of a type wins; types are stored in their order.
    Check.equal(0, tc.setace(client, "/x/f", aceList(20, "u:a", 1, "u:b", 1, "u:c"), true, null,
        result, null), "setace, error " + result.error);
    Check.equal(List.of("1:u:c", "20:u:a"), storedAces("/x/f"), "stored");

    // Merging keeps the current types the new list does not name.
    Check.equal(0, tc.setace(client, "/x/f", aceList(21, "g:x", 2, "g:y"), true, null, result,
        null), "replace");
    Check.equal(0, tc.setace(client, "/x/f", aceList(2, "g:z"), false, null, result, null),
        "merge");
    Check.equal(List.of("2:g:z", "21:g:x"), storedAces("/x/f"), "merged");
    Check.equal(0, tc.setace(client, "/x/f", aceList(3, "p"), true, null, result, null),
        "replace all");
    Check.equal(List.of("3:p"), storedAces("/x/f"), "replaced");

    // A first setace merges with nothing; a hint path is looked up.
    Check.equal(0, FileHooks.cWrite("/x/fresh", new byte[] {1}), "fresh file");
    Check.equal(0, tc.setace(client, "/x/fresh", aceList(1, "r"), false, "/x/f", result, null),
        "merge into none, with a hint");
    Check.equal(List.of("1:r"), storedAces("/x/fresh"), "fresh stored");

    Object[][] refused = {
        {"/x/f", new byte[] {(byte) 0xff}, null, 22}, {"/x/f", aceList(1, "r"), "", 22},
        {"", aceList(1, "r"), null, 22}, {"/x/none", aceList(1, "r"), null, 2},
        {"/x/f", aceList(1, "r"), "/x/none", 2},
    };
    for (Object[] c : refused) {
      ResultHolder r = new ResultHolder();
      Check.equal(c[3], tc.setace(client, (String) c[0], (byte[]) c[1], true, (String) c[2], r,
          null), "setace " + c[0] + " hint " + c[2]);
      Check.equal(c[3], r.error, "setace error " + c[0] + " hint " + c[2]);
    }
    Check.equal(List.of("3:p"), storedAces("/x/f"), "refusals changed nothing");

    // On a link, the merge reads the link's own ACEs, not its target's.
    Check.equal(0, tc.setace(client, "/xlink", aceList(21, "g:l"), true, null, result, null),
        "the link's ACEs");
    Check.equal(0, tc.setace(client, "/xlink", aceList(2, "g:m"), false, null, result, null),
        "merged on the link, error " + result.error);
    Check.equal(List.of("2:g:m", "21:g:l"), storedAces("/xlink"), "the link's merge");
    Check.equal(List.of("3:p"), storedAces("/x/f"), "the target untouched");
  }

  // A failed lookup ends every native with its status, also a "no such
  // file" that a second look would not give: the file is there and a call
  // after it works.
  static void lookupFailures() {
    String[] natives = {"getxattr", "setxattr", "listxattr", "removexattr",
        "getuserpermission", "setace"};
    for (int i = 0; i < natives.length; ++i) {
      String path = "/x/looked" + i;
      Check.equal(0, FileHooks.cWrite(path, new byte[] {1}), "file for " + natives[i]);
      Check.equal(0, Sim.call("set-xattr", path, "user.k", "v").integer(0),
          "attribute of " + path);
      for (int attempt = 0; attempt < 2; ++attempt) {
        boolean failing = attempt == 0;
        if (failing) FileHooks.failNext(FILE_SERVER, PATH_WALK, 2, 1);
        ResultHolder r = new ResultHolder();
        int status = call(natives[i], path, r);
        String what = natives[i] + (failing ? " after a failed lookup" : " again");
        Check.equal(failing ? 2 : 0, status, what);
        Check.equal(failing ? 2 : 0, r.error, what + ", error");
      }
    }
  }

  // One native on `path` as the status the Java side sees (0 for a reply).
  static int call(String nativeName, String path, ResultHolder r) {
    switch (nativeName) {
      case "getxattr":
        return tc.getxattr(client, path, "user.k", r, null) != null ? 0 : r.error;
      case "setxattr":
        return tc.setxattr(client, path, "user.k", "w".getBytes(), r, null);
      case "listxattr":
        return tc.listxattr(client, path, r, null) != null ? 0 : r.error;
      case "removexattr":
        // Put back first, so the second call has an attribute to remove.
        Sim.call("set-xattr", path, "user.k", "v").integer(0);
        return tc.removexattr(client, path, "user.k", r, null);
      case "getuserpermission":
        return tc.getuserpermission(client, path, 1, r, null) == 1 ? 0 : r.error;
      default:
        return tc.setace(client, path, aceList(1, "u:a"), true, null, r, null);
    }
  }

  // A user object that cannot be read.
  static final class Unreadable extends TeskUserInfo {
    Unreadable() {
      super("jni.user", "jni.user@realm", true);
    }

    @Override
    public boolean IsImpersonatedUser() {
      throw new IllegalStateException("unreadable");
    }
  }

  // A refused user: the int natives answer the thread-user step's status
  // as it is, the result object its magnitude.
  static void refusedUser() {
    TeskUserInfo stranger = Identity.user(0x7ffe1234L, true, new int[] {9}, new byte[] {4, 5});
    String[] natives = {"setxattr", "removexattr", "setace", "delace"};
    for (String name : natives) {
      ResultHolder r = new ResultHolder();
      int status;
      switch (name) {
        case "setxattr":
          status = tc.setxattr(client, "/x/f", "user.k", "w".getBytes(), r, stranger);
          break;
        case "removexattr":
          status = tc.removexattr(client, "/x/f", "user.k", r, stranger);
          break;
        case "setace":
          status = tc.setace(client, "/x/f", aceList(1, "u:a"), true, null, r, stranger);
          break;
        default:
          status = tc.delace(client, "/x/f", r, stranger);
      }
      Check.equal(-13, status, name + " for a refused user");
      Check.equal(13, r.error, name + "'s error for a refused user");
    }
  }

  // An empty hint path is refused before the caller's identity is taken.
  static void hintBeforeIdentity() {
    ResultHolder r = new ResultHolder();
    Check.equal(22, tc.setace(client, "/x/f", aceList(1, "r"), true, "", r, new Unreadable()),
        "empty hint with an unreadable user");
    Check.equal(22, r.error, "its error");
  }
}
