package com.tesk.jnitest;

// Set-ups and readings of the simulated cluster for the drivers of the
// policy, key-value, mount, tier and table-administration natives.
public final class AdminHooks {
  private AdminHooks() {}

  // Security policies the policy server knows; only `uid` may apply
  // policy `id` once restricted.
  public static void addPolicy(int id, String name) {
    Sim.call("add-policy", id, name);
  }

  public static void restrictPolicy(int id, long uid) {
    Sim.call("restrict-policy", id, uid);
  }

  // The policy ids of the entry at `path` in their stored order (empty:
  // none), or null for no such entry; setPolicies stores them directly.
  public static int[] policiesOf(String path) {
    Sim.Answer ids = Sim.call("policies", path);
    if (ids.isNull(0)) return null;
    int[] out = new int[ids.integer(0)];
    for (int i = 0; i < out.length; ++i) out[i] = ids.integer(i + 1);
    return out;
  }

  public static int setPolicies(String path, int[] ids) {
    return Sim.call("set-policies", path, ids).integer(0);
  }

  // A key-value store at `path` of the root volume holding the unsigned
  // keys 1..count, each with the value "value<key>": 0 or the error.
  public static int makeKvStore(String path, int count) {
    final int unsignedKeys = 1;
    return Sim.call("make-kvstore", 3001, path, unsignedKeys, count).integer(0);
  }

  // Scan replies of at most `pairs` pairs and about `bytes` value bytes
  // (a reply cut by its bytes carries status 28).
  public static void setKvScanPage(int pairs, int bytes) {
    Sim.call("kv-scan-page", pairs, bytes);
  }

  // The root volume's tiering gateway (the file server's node), with
  // transfers that end at once in `finalStatus`.
  public static void useTierGateway(int finalStatus) {
    Sim.call("tier-gateway", finalStatus);
  }

  // Makes the table at `path` a stream table.
  public static void markStream(String path) {
    Sim.call("mark-stream", path);
  }

  // "cid.cinum.uniq" of the entry at `path`, or null.
  public static String fidOf(String path) {
    return Sim.call("fid", path).text(0);
  }

  // The message of the last request of (program, procedure), or null.
  public static byte[] lastRequest(int program, int procedure) {
    Sim.Answer requests = Sim.call("requests", program, procedure);
    return requests.size() == 0 ? null : requests.bytes(requests.size() - 1);
  }

  // A protocol message decoded by Debian's protoc from the schema `file`,
  // on one line.
  public static String decode(String file, String type, byte[] message) throws Exception {
    return Protoc.decode(file, type, message);
  }

  // A text-format message encoded by Debian's protoc.
  public static byte[] encode(String file, String type, String text) throws Exception {
    return Protoc.encode(file, type, text);
  }
}
