package com.tesk.jnitest;

import com.tesk.security.JNISecurity;
import com.tesk.security.JNISecurity.MutableErr;
import java.security.MessageDigest;
import java.util.Arrays;

// The security natives against the JDK's own SHA-256 and AES-GCM, and
// protoc's reading of the tickets they make.
public final class SecurityNativesTest {
  private static final int SERVER_KEY = 1;

  public static void main(String[] args) throws Exception {
    Library.load();
    sizes();
    encryption();
    hashes();
    keys();
    tickets();
    options();
    typedOptions();
    ticketFiles();
    keyFiles();
    storeNatives();
    blacklist();
    Check.done("SecurityNativesTest");
  }

  // The typed option queries: a null name and a query before the options
  // were parsed are argument errors; defaults for a cluster without options.
  static void typedOptions() {
    String[] natives = {"IsKerberosEnabled", "IsReplayDetectionDisabled", "GetGrixHttpsPort",
        "GetGrixPrincipal"};
    Check.Body[] nullName = {() -> JNISecurity.IsKerberosEnabled(null),
        () -> JNISecurity.IsReplayDetectionDisabled(null),
        () -> JNISecurity.GetGrixHttpsPort(null), () -> JNISecurity.GetGrixPrincipal(null)};
    for (int i = 0; i < natives.length; ++i) {
      Check.throwsWith(IllegalArgumentException.class,
          "JNISecurity_" + natives[i] + ": NULL cluster name argument", nullName[i]);
    }
    String[][] set = {{"kerberosEnable", "TRUE"}, {"disableReplayDetection", "true"},
        {"grixHttpsPort", "8443"}, {"grixPrincipal", "tesk/host@REALM"}};
    for (String[] option : set) {
      Check.equal(0, JNISecurity.SetClusterOption("jni.typed", option[0], option[1]), option[0]);
    }
    Check.isTrue(JNISecurity.IsKerberosEnabled("jni.typed"), "kerberos as set");
    Check.isTrue(JNISecurity.IsReplayDetectionDisabled("jni.typed"), "replay detection off");
    Check.equal(8443, JNISecurity.GetGrixHttpsPort("jni.typed"), "https port as set");
    Check.equal("tesk/host@REALM", JNISecurity.GetGrixPrincipal("jni.typed"), "principal");
    Check.isTrue(!JNISecurity.IsKerberosEnabled("jni.bare"), "kerberos off by default");
    Check.isTrue(!JNISecurity.IsReplayDetectionDisabled("jni.bare"), "replay detection on");
    Check.equal(7443, JNISecurity.GetGrixHttpsPort("jni.bare"), "default https port");
    Check.equal("", JNISecurity.GetGrixPrincipal("jni.bare"), "no principal by default");
    Check.equal(0, JNISecurity.Initialize(), "Initialize does nothing");
  }

  // A ticket issued without a renewal duration keeps its expiry and is never
  // renewed, also within the second it was made in; a renewable one keeps
  // its issue options through the renewal (protoc reads both tickets).
  static void renewalLimits() throws Exception {
    long never = 922337203685477L;
    MutableErr err = new MutableErr();
    byte[] fixed = JNISecurity.GenerateTicketAndKeyInternal(SERVER_KEY, "heidi", 7300,
        new int[] {1}, null, never, 0, false, false, false, false, null, null, null, false, 0,
        err);
    Check.equal(0, err.GetValue(), "ticket without renewal");
    String issued = Protoc.decode("security.proto", "tesk.fs.TicketAndKey", fixed);
    Check.isTrue(issued.contains("expirytime: " + never), "expiry kept: " + issued);
    MutableErr refused = new MutableErr();
    Check.equal(null, JNISecurity.RenewTicketAndKeyInternal(SERVER_KEY, fixed, new int[] {1},
        never, refused), "renewal without a renewal duration");
    Check.equal(116, refused.GetValue(), "renewal without a renewal duration error");

    byte[] options = JNISecurity.GenerateTicketAndKeyInternal(SERVER_KEY, "ivan", 7400,
        new int[] {1}, new int[] {9, 10}, never, never, false, false, false, false, null, null,
        null, true, 0, err);
    Check.equal(0, err.GetValue(), "ticket with options");
    byte[] renewed = JNISecurity.RenewTicketAndKeyInternal(SERVER_KEY, options, new int[] {2},
        never, err);
    Check.equal(0, err.GetValue(), "renewal with options");
    String ticket = Protoc.decode("security.proto", "tesk.fs.Ticket",
        JNISecurity.DecryptTicketInternal(sealedTicketOf(renewed), err));
    for (String kept : new String[] {"credidsb: 9 credidsb: 10", "auxflagc: true"}) {
      Check.isTrue(ticket.contains(kept), kept + " renewed: " + ticket);
    }
  }

  static byte[] ticketAndKey(int keyType, String user, int uid) {
    MutableErr err = new MutableErr();
    byte[] tk = JNISecurity.GenerateTicketAndKeyInternal(keyType, user, uid, new int[] {1}, null,
        922337203685477L, 922337203685477L, false, false, false, false, null, null, null, false,
        0, err);
    Check.equal(0, err.GetValue(), "ticket of " + user);
    return tk;
  }

  static String coded(byte[] payload) throws Exception {
    MutableErr err = new MutableErr();
    byte[] text = JNISecurity.EncodeDataForWritingToKeyFile(payload, err);
    Check.equal(0, err.GetValue(), "coding");
    return new String(text, "US-ASCII");
  }

  static String file(String name, String text) throws Exception {
    java.nio.file.Path path = java.nio.file.Files.createTempDirectory("tesk-jni-").resolve(name);
    java.nio.file.Files.write(path, text.getBytes("US-ASCII"));
    return path.toString();
  }

  // Ticket files: the later line of a cluster wins, comments are skipped,
  // a line without its ticket stops the loader; the file location comes
  // from TESK_TICKETFILE_LOCATION.
  static void ticketFiles() throws Exception {
    byte[] first = ticketAndKey(SERVER_KEY, "carol", 7000);
    byte[] second = ticketAndKey(SERVER_KEY, "dave", 7001);
    String good = file("tickets", "# comment\n\njni.file " + coded(first) + "\njni.file\t"
        + coded(second) + " ignored\n");
    Check.equal(0, JNISecurity.SetTicketAndKeyFileInternal(good), "ticket file loaded");
    Check.equal(second, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "jni.file",
        new MutableErr()), "the later line of the cluster");
    byte[] third = ticketAndKey(SERVER_KEY, "erin", 7002);
    String cut = file("cut", "jni.cut " + coded(third) + "\njni.bare\njni.after "
        + coded(third) + "\n");
    Check.equal(22, JNISecurity.SetTicketAndKeyFileInternal(cut), "line without a ticket");
    Check.equal(third, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "jni.cut",
        new MutableErr()), "the line before it stored");
    Check.equal(2, JNISecurity.SetTicketAndKeyFileInternal(good + ".missing"), "missing file");

    ProcessHooks.setEnv("TESK_TICKETFILE_LOCATION", good);
    Check.equal(good, JNISecurity.GetUserTicketAndKeyFileLocation(), "location from the env");
    ProcessHooks.setEnv("TESK_TICKETFILE_LOCATION", "/" + "x".repeat(5000));
    Check.equal(null, JNISecurity.GetUserTicketAndKeyFileLocation(), "location too long");
    ProcessHooks.setEnv("TESK_TICKETFILE_LOCATION", null);
    String location = JNISecurity.GetUserTicketAndKeyFileLocation();
    Check.isTrue(location != null && location.endsWith("/teskticket_" + System.getProperty(
        "user.name")), "default location: " + location);
  }

  // Key files: the first line that is not a comment holds the key.
  static void keyFiles() throws Exception {
    byte[] key = new byte[32];
    Arrays.fill(key, (byte) 0x6b);
    byte[] message = new byte[34];
    message[0] = 0x0a;
    message[1] = 32;
    System.arraycopy(key, 0, message, 2, 32);
    String keyFile = file("key", "# util key\n" + coded(message) + "\n");
    Check.equal(0, JNISecurity.SetKeyFileInternal(2, keyFile), "key file loaded");
    Check.equal(key, JNISecurity.GetKeyInternal(2, new MutableErr()), "key from the file");
    Check.equal(0, JNISecurity.SetKeyFileInternal(2, file("comments", "# nothing\n")),
        "comments only");
    Check.equal(key, JNISecurity.GetKeyInternal(2, new MutableErr()), "slot unchanged");
    Check.equal(2, JNISecurity.SetKeyFileInternal(2, keyFile + ".missing"), "missing key file");
    Check.equal(22, JNISecurity.SetKeyFileInternal(7, keyFile), "key type 7");
  }

  // Renewal with new groups, and the cluster tickets standing in for
  // server tickets.
  static void storeNatives() throws Exception {
    byte[] tk = ticketAndKey(SERVER_KEY, "frank", 7100);
    MutableErr err = new MutableErr();
    byte[] renewed = JNISecurity.RenewTicketAndKeyInternal(SERVER_KEY, tk, new int[] {200, 300},
        922337203685477L, err);
    Check.equal(0, err.GetValue(), "renewal");
    Check.isTrue(renewed != null && !Arrays.equals(tk, renewed), "a new ticket");
    byte[] opened = JNISecurity.DecryptTicketInternal(sealedTicketOf(renewed), err);
    Check.equal(7100L, Tickets.uid(opened), "renewed for the same user");
    MutableErr junk = new MutableErr();
    Check.equal(null, JNISecurity.RenewTicketAndKeyInternal(SERVER_KEY, new byte[] {9},
        new int[] {1}, 0, junk), "renewal of junk");
    Check.equal(104, junk.GetValue(), "renewal of junk error");
    renewalLimits();

    byte[] clusterKey = new byte[32];
    Arrays.fill(clusterKey, (byte) 0x3c);
    Check.equal(0, JNISecurity.SetKeyInternal(3, clusterKey), "cluster key");
    byte[] cross = ticketAndKey(3, "grace", 7200);
    Check.equal(0, JNISecurity.SetTicketAndKeyInternal(3, "jni.cross", cross), "cluster ticket");
    MutableErr absent = new MutableErr();
    Check.equal(null, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "jni.cross",
        absent), "no server ticket yet");
    Check.equal(0, JNISecurity.UseClusterTicketAsServerTicketInternal(), "cluster as server");
    Check.equal(cross, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "jni.cross",
        new MutableErr()), "the cluster ticket serves as the server ticket");
  }

  static void sizes() {
    int[][] cases = {{0, 0, 0}, {10, 42, -22}, {32, 64, 0}};
    for (int[] c : cases) {
      Check.equal(c[1], JNISecurity.GetEncryptedSize(c[0]), "encrypted size of " + c[0]);
      Check.equal(c[2], JNISecurity.GetDecryptedSize(c[0]), "decrypted size of " + c[0]);
    }
  }

  static void encryption() throws Exception {
    byte[] key = new byte[32];
    JNISecurity.GenerateRandomBlock(key);
    for (int length : new int[] {0, 1, 31, 4096}) {
      byte[] data = new byte[length];
      for (int i = 0; i < length; ++i) data[i] = (byte) (i * 13 + 1);
      MutableErr err = new MutableErr();
      byte[] sealed = JNISecurity.Encrypt(key, data, err);
      Check.equal(0, err.GetValue(), "encrypt error");
      Check.equal(JNISecurity.GetEncryptedSize(length), sealed.length, "sealed length");
      Check.equal(data, JNISecurity.Decrypt(key, sealed, err), "Java round trip of " + length);
      if (length > 0) {
        Check.equal(data, Tickets.open(key, sealed), "the JDK opens what the natives sealed");
      }
    }
    // A wrong key or a short input fails through the holder, never as data.
    byte[] other = new byte[32];
    other[0] = 1;
    MutableErr err = new MutableErr();
    byte[] sealed = JNISecurity.Encrypt(key, new byte[] {1, 2, 3}, err);
    Check.equal(null, JNISecurity.Decrypt(other, sealed, err), "wrong key");
    Check.isTrue(err.GetValue() != 0, "wrong key reported");
    MutableErr shortErr = new MutableErr();
    Check.equal(null, JNISecurity.Decrypt(key, new byte[10], shortErr), "short input");
    Check.equal(22, shortErr.GetValue(), "short input error");
  }

  static void hashes() throws Exception {
    for (int type : new int[] {0, 1, 7}) {
      byte[] data = ("hash me " + type).getBytes("UTF-8");
      byte[] expected = MessageDigest.getInstance("SHA-256").digest(data);
      Check.equal(expected, JNISecurity.GetHash(type, data), "SHA-256 of type " + type);
    }
    Check.equal(MessageDigest.getInstance("SHA-256").digest(new byte[0]),
        JNISecurity.GetHash(0, new byte[0]), "SHA-256 of nothing");
    // A digest that fails reaches Java as an error, never as 32 bytes.
    DigestFault.failDigests(true);
    try {
      Check.throwsWith(IllegalStateException.class, "JNISecurity_GetHash: hash failed, error 5",
          () -> JNISecurity.GetHash(0, new byte[] {1}));
    } finally {
      DigestFault.failDigests(false);
    }
    Check.equal(MessageDigest.getInstance("SHA-256").digest(new byte[] {1}),
        JNISecurity.GetHash(0, new byte[] {1}), "digests work again");
    Check.isTrue(JNISecurity.GenerateRandomNumber() != JNISecurity.GenerateRandomNumber(),
        "random numbers differ");
  }

  static void keys() {
    int[][] badTypes = {{-1}, {4}, {99}};
    for (int[] type : badTypes) {
      MutableErr err = new MutableErr();
      Check.equal(null, JNISecurity.GetKeyInternal(type[0], err), "key of type " + type[0]);
      Check.equal(22, err.GetValue(), "bad key type error");
      Check.equal(22, JNISecurity.SetKeyInternal(type[0], new byte[32]), "setting type " + type[0]);
    }
    MutableErr empty = new MutableErr();
    Check.equal(null, JNISecurity.GetKeyInternal(2, empty), "empty slot");
    Check.equal(2, empty.GetValue(), "empty slot error");
    byte[] key = new byte[32];
    Arrays.fill(key, (byte) 0x5a);
    Check.equal(0, JNISecurity.SetKeyInternal(SERVER_KEY, key), "set server key");
    Check.equal(key, JNISecurity.GetKeyInternal(SERVER_KEY, new MutableErr()), "server key back");
    MutableErr err = new MutableErr();
    Check.equal(null, JNISecurity.GetKeyFromHSMInternal("any", err), "no HSM");
    Check.equal(22, err.GetValue(), "HSM error");
    Check.isTrue(!JNISecurity.IsHSMFeatureEnabled() && !JNISecurity.DoesDareKeyExist(), "no HSM");
    MutableErr codeErr = new MutableErr();
    byte[] coded = JNISecurity.EncodeDataForWritingToKeyFile(key, codeErr);
    Check.equal(0, codeErr.GetValue(), "encode error");
    Check.equal(key, JNISecurity.DecodeDataFromKeyFile(coded, codeErr), "key-file coding round trip");
  }

  static void tickets() throws Exception {
    byte[] serverKey = JNISecurity.GetKeyInternal(SERVER_KEY, new MutableErr());
    long never = 922337203685477L;
    // Capability bits of a Java int keep their 32 bits.
    for (int bits : new int[] {0x80000001, 0x7fffffff, -1}) {
      MutableErr err = new MutableErr();
      byte[] tk = JNISecurity.GenerateTicketAndKeyUsingServerKeyInternal(SERVER_KEY, serverKey,
          "alice", 5000, new int[] {100}, never, 0, false, bits, err);
      Check.equal(0, err.GetValue(), "generate error");
      byte[] sealedTicket = sealedTicketOf(tk);
      byte[] ticket = JNISecurity.DecryptTicketInternal(sealedTicket, err);
      Check.equal(0, err.GetValue(), "decrypt error");
      Check.equal(bits & 0xffffffffL, Tickets.capabilityMask(ticket),
          "capability bits of " + Integer.toHexString(bits));
      Check.equal(5000L, Tickets.uid(ticket), "uid in ticket");
    }
    // A ticket limited to 10.0.0.1 opens only for that client.
    MutableErr err = new MutableErr();
    byte[] tk = JNISecurity.GenerateTicketAndKeyInternal(SERVER_KEY, "bob", 6000, new int[] {1},
        null, never, 0, false, false, false, false, new byte[][] {{10, 0, 0, 1}}, null, null,
        false, 0, err);
    Check.equal(0, err.GetValue(), "generate with address");
    byte[] sealedTicket = sealedTicketOf(tk);
    int[][] clients = {{0x0a000001, 0}, {0x0a000003, 22}, {0, 22}};
    for (int[] c : clients) {
      MutableErr clientErr = new MutableErr();
      byte[] ticket = JNISecurity.DecryptTicketInternal2(sealedTicket, clientErr, c[0]);
      Check.equal(c[1], clientErr.GetValue(), "client " + Integer.toHexString(c[0]));
      Check.equal(c[1] == 0, ticket != null, "ticket for " + Integer.toHexString(c[0]));
    }
    Check.equal(null, JNISecurity.DecryptTicketInternal(sealedTicket, err), "no client address");
    MutableErr junk = new MutableErr();
    Check.equal(null, JNISecurity.CloneAndGenerateTicket(SERVER_KEY, new byte[] {1, 2, 3}, never,
        0, false, junk), "clone of junk");
    Check.equal(104, junk.GetValue(), "clone of junk error");
    Check.equal(104, JNISecurity.SetTicketAndKeyInternal(SERVER_KEY, "c", new byte[] {7}),
        "store junk");
    Check.equal(0, JNISecurity.SetTicketAndKeyInternal(SERVER_KEY, "jni.c", tk), "store ticket");
    Check.equal(tk, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "jni.c", err),
        "stored ticket back");
    MutableErr absent = new MutableErr();
    Check.equal(null, JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "none", absent),
        "absent ticket");
    Check.equal(2, absent.GetValue(), "absent ticket error");
  }

  // Field 1 of a serialised TicketAndKey (the sealed ticket), read by hand.
  static byte[] sealedTicketOf(byte[] tk) {
    Check.isTrue(tk != null && tk.length > 2 && tk[0] == 0x0a, "TicketAndKey starts with field 1");
    int length = 0;
    int shift = 0;
    int at = 1;
    while (true) {
      int b = tk[at++] & 0xff;
      length |= (b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    return Arrays.copyOfRange(tk, at, at + length);
  }

  static void options() {
    if (!JNISecurity.IsParsingDone()) {
      Check.throwsWith(IllegalArgumentException.class,
          "JNISecurity_IsSecurityEnabled: called before Parsing Done",
          () -> JNISecurity.IsSecurityEnabled("x"));
      Check.throwsWith(IllegalArgumentException.class,
          "JNISecurity_GetClusterOption: called before Parsing Done",
          () -> JNISecurity.GetClusterOption("x", "secure"));
      Object[][] typed = {
          {"IsKerberosEnabled", (Check.Body) () -> JNISecurity.IsKerberosEnabled("x")},
          {"IsReplayDetectionDisabled",
              (Check.Body) () -> JNISecurity.IsReplayDetectionDisabled("x")},
          {"GetGrixHttpsPort", (Check.Body) () -> JNISecurity.GetGrixHttpsPort("x")},
          {"GetGrixPrincipal", (Check.Body) () -> JNISecurity.GetGrixPrincipal("x")}};
      for (Object[] c : typed) {
        Check.throwsWith(IllegalArgumentException.class,
            "JNISecurity_" + c[0] + ": called before Parsing Done", (Check.Body) c[1]);
      }
    }
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_SetClusterOption: NULL cluster name argument",
        () -> JNISecurity.SetClusterOption("x", "secure", null));
    Check.equal(0, JNISecurity.SetClusterOption("jni.opts", "secure", "false"), "set option");
    JNISecurity.SetParsingDone();
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_IsSecurityEnabled: NULL cluster name argument",
        () -> JNISecurity.IsSecurityEnabled(null));
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_GetClusterOption: NULL cluster name argument",
        () -> JNISecurity.GetClusterOption("jni.opts", null));
    Check.equal("false", JNISecurity.GetClusterOption("jni.opts", "secure"), "option back");
    Check.isTrue(!JNISecurity.IsSecurityEnabled("jni.opts"), "security off as set");
    Check.isTrue(JNISecurity.IsSecurityEnabled("jni.unknown"), "a cluster without options is secure");
  }

  static void blacklist() {
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_BlacklistAndCloseConnections: Number of user ids does not equal number of "
            + "blacklist times passed",
        () -> JNISecurity.BlacklistAndCloseConnections(new int[] {1, 2, 3}, new long[] {1, 2},
            false));
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.",
        () -> JNISecurity.RemoveFromBlacklist(new int[0]));
    Check.throwsWith(IllegalArgumentException.class,
        "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument",
        () -> JNISecurity.PopulateServerKeyAndTicket(new long[0], "c"));
  }
}
