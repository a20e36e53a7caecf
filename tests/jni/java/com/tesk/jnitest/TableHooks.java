package com.tesk.jnitest;

// Tables on the cluster of FileHooks.startCluster: made and opened for the
// table natives through a Java client, and read and written from C through
// the hb_* API on a connection of its own.
public final class TableHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private TableHooks() {}

  // A table at `path` with the families and split keys given (a JSON table
  // when `json`): 0 or the error.
  public static native int makeTable(long client, String path, String[] families,
                                     byte[][] splitKeys, boolean json);
  // The open table's handle as the table natives take it, or 0.
  public static native long openTable(long client, String path);
  public static native void closeTable(long client, long table);
  // Through hb_put / hb_get of the C API: 0 or the error; the value or null.
  public static native int cPut(String path, byte[] key, String family, byte[] qualifier,
                                byte[] value);
  public static native byte[] cGet(String path, byte[] key, String family, byte[] qualifier);
  // Every cell of the table through an hb_* scanner, in row order: four
  // arrays a cell (row, family name, qualifier, value); null on an error.
  public static native byte[][] cScan(String path);
  // The next `count` answers of table-program `procedure` carry `status`.
  public static native void failTableCalls(int procedure, int status, int count);
  // The table carries the bulk-load attribute: its bulk loads import
  // segments.
  public static native void setBulkLoad(long table, boolean on);
  // The bytes the simulated server keeps for family `family` of row `key`,
  // or null.
  public static native byte[] storedFamily(long table, byte[] key, int family);
  // The document that stands for a deleted family.
  public static native byte[] familyDeleteDocument();
  // The table's next operation hears a failed background flush (`error`).
  public static native void setBackgroundError(long table, int error);

  // The simulated replication of the tablet holding `key`: its replicated
  // time and whether its indexes are done.
  public static native void setReplTime(long table, byte[] key, long time, boolean done);
  // One round of the tracker's checks on the manual clock: every entry not
  // yet synced is checked again and answered. Each entry's range as
  // "start-end".
  public static native String[] trackerRound(long client, long tracker);

  // The row constraint of the last get request the table servers received
  // (serialised), and the folder of the schemas for protoc.
  public static native byte[] lastGetConstraint();
  // A serialized row filter against the null comparator: it holds when the
  // row is absent (present, with notEqual).
  public static native byte[] rowAbsentCondition(boolean notEqual);
  public static native String protoDir();

  // The message decoded by Debian's protoc, on one line.
  public static String decode(String type, byte[] message) throws Exception {
    Process protoc = new ProcessBuilder("protoc", "--proto_path=" + protoDir(),
        "--decode=" + type, "dbserver.proto").redirectErrorStream(true).start();
    protoc.getOutputStream().write(message);
    protoc.getOutputStream().close();
    String text = new String(protoc.getInputStream().readAllBytes(), "UTF-8");
    Check.equal(0, protoc.waitFor(), "protoc: " + text);
    return text.trim().replaceAll("\\s+", " ");
  }

  // `count` rows "c<i>" of one `valueSize`-byte cell each written through
  // one hb_* client, each put sent and waited for: the nanoseconds taken.
  public static native long cPutRows(String path, int count, int valueSize);
}
