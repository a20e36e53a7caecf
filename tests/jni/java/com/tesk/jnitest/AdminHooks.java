package com.tesk.jnitest;

// Set-ups and readings of the simulated cluster for the drivers of the
// policy, key-value, mount, tier and table-administration natives.
public final class AdminHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private AdminHooks() {}

  // Security policies the policy server knows; only `uid` may apply
  // policy `id` once restricted.
  public static native void addPolicy(int id, String name);
  public static native void restrictPolicy(int id, long uid);
  // The policy ids of the entry at `path` in their stored order (empty:
  // none), or null for no such entry; setPolicies stores them directly.
  public static native int[] policiesOf(String path);
  public static native int setPolicies(String path, int[] ids);

  // A key-value store at `path` holding the unsigned keys 1..count, each
  // with the value "value<key>": 0 or the error.
  public static native int makeKvStore(String path, int count);
  // Scan replies of at most `pairs` pairs and about `bytes` value bytes
  // (a reply cut by its bytes carries status 28).
  public static native void setKvScanPage(int pairs, int bytes);

  // The root volume's tiering gateway (the file server's node), with
  // transfers that end at once in `finalStatus`.
  public static native void useTierGateway(int finalStatus);

  // Makes the table at `path` a stream table: 0 or 2.
  public static native int markStream(String path);

  // "cid.cinum.uniq" of the entry at `path`, or null.
  public static native String fidOf(String path);

  // The message of the last request of (program, procedure), or null.
  public static native byte[] lastRequest(int program, int procedure);

  // A protocol message decoded by Debian's protoc from the schema `file`,
  // on one line.
  public static String decode(String file, String type, byte[] message) throws Exception {
    return protoc(file, "--decode=" + type, message);
  }

  // A text-format message encoded by Debian's protoc.
  public static byte[] encode(String file, String type, String text) throws Exception {
    Process protoc = new ProcessBuilder("protoc", "--proto_path=" + TableHooks.protoDir(),
        "--encode=" + type, file).start();
    protoc.getOutputStream().write(text.getBytes("UTF-8"));
    protoc.getOutputStream().close();
    byte[] out = protoc.getInputStream().readAllBytes();
    String errors = new String(protoc.getErrorStream().readAllBytes(), "UTF-8");
    Check.equal(0, protoc.waitFor(), "protoc --encode " + type + ": " + errors);
    return out;
  }

  static String protoc(String file, String mode, byte[] message) throws Exception {
    Process protoc = new ProcessBuilder("protoc", "--proto_path=" + TableHooks.protoDir(), mode,
        file).redirectErrorStream(true).start();
    protoc.getOutputStream().write(message);
    protoc.getOutputStream().close();
    String text = new String(protoc.getInputStream().readAllBytes(), "UTF-8");
    Check.equal(0, protoc.waitFor(), "protoc: " + text);
    return text.trim().replaceAll("\\s+", " ");
  }
}
