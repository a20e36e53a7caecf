package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskUserInfo;
import java.util.List;

// The identity a thread's natives act as, as the file server receives it:
// the credentials of a readlink the thread sends (readlink takes no user
// object, so it acts as whatever user the thread's last native set). Each
// thread reads a link of its own, which tells its requests apart.
final class Identity {
  static final int FILE_SERVER = 28;
  static final int READLINK = 17;

  final long uid;
  final int[] groups;
  // Bytes of the impersonation message the credentials carry.
  final int messageLength;
  // The credentials ask for the separate audit path (credflagc).
  final boolean auditPath;

  private Identity(long uid, int[] groups, int messageLength, boolean auditPath) {
    this.uid = uid;
    this.groups = groups;
    this.messageLength = messageLength;
    this.auditPath = auditPath;
  }

  // A user object of "jni.user" with the uid, groups and message given.
  static TeskUserInfo user(long uid, boolean impersonated, int[] groups, byte[] message) {
    TeskUserInfo info = new TeskUserInfo("jni.user", "jni.user@realm", impersonated);
    info.SetUserID((int) uid);
    info.SetGroupIDList(groups);
    info.SetEncryptedImpersonationMsg(message);
    return info;
  }

  // A link `path` for the probes to read.
  static void prepare(String path) {
    Check.equal(0, Sim.call("make", path, 3, 0777, "/anywhere").integer(0), "the probe's link");
  }

  // The identity of the calling thread's next request.
  static Identity probe(TeskClient tc, long client, String link) throws Exception {
    Check.equal("/anywhere", tc.readlink(client, link, new ResultHolder()), "the probe's readlink");
    String[] fid = AdminHooks.fidOf(link).split("\\.");
    String node = "node { cid: " + fid[0] + " cinum: " + fid[1] + " uniq: " + fid[2] + " }";
    Sim.Answer requests = Sim.call("requests", FILE_SERVER, READLINK);
    for (int i = requests.size() - 1; i >= 0; --i) {
      String sent = Protoc.decode("fileserver.proto", "tesk.fs.ReadlinkRequest",
          requests.bytes(i));
      if (!sent.contains(node)) continue;
      int creds = sent.indexOf("creds {");
      Check.isTrue(creds >= 0, "credentials in " + sent);
      String text = sent.substring(creds);
      List<String> uid = Protoc.values(text, "uid");
      List<String> gids = Protoc.values(text, "gids");
      int[] groups = new int[gids.size()];
      for (int g = 0; g < groups.length; ++g) groups[g] = Integer.parseUnsignedInt(gids.get(g));
      List<String> message = Protoc.values(text, "credbytes");
      return new Identity(uid.isEmpty() ? -1 : Long.parseLong(uid.get(0)), groups,
          message.isEmpty() ? 0 : Protoc.unescapedLength(message.get(0)),
          Protoc.values(text, "credflagc").contains("true"));
    }
    Check.fail("no readlink of " + link + " received");
    return null;
  }
}
