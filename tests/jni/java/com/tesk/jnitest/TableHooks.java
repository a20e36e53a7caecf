package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskIncrement;

// Tables on the cluster of FileHooks.startCluster: made and opened through
// the public table natives as a user's program makes and opens them, read
// and written from C through the hb_* API (natives of the test hooks
// library, on a connection of their own), and what the simulated table
// server holds.
public final class TableHooks {
  static {
    Library.load();
  }

  private static final TeskClient tc = new TeskClient();
  // The type ids of the row filter and the null comparator.
  private static final String ROW_FILTER = "469dbd04";
  private static final String NULL_COMPARATOR = "8543f5eb";

  private TableHooks() {}

  // A table at `path` with the families and split keys given (a JSON table
  // when `json`): 0 or the error.
  public static int makeTable(long client, String path, String[] families, byte[][] splitKeys,
      boolean json) {
    ResultHolder result = new ResultHolder();
    tc.createtable(client, path, null, new byte[0], new byte[0], 0644, splitKeys, false, -1,
        result, null);
    if (result.error != 0) return result.error;
    // This simulated server takes the JSON flag of a stream's create only.
    if (json) Sim.call("mark-json", path);
    for (String family : families) {
      tc.createcolumnfamily(client, path, family, new byte[0], result, null);
      if (result.error != 0) return result.error;
    }
    return 0;
  }

  // The open table's handle as the table natives take it, or 0.
  public static long openTable(long client, String path) {
    return tc.opentable(client, path, new ResultHolder(), null);
  }

  public static void closeTable(long client, long table) {
    tc.closeFile(client, table, true);
  }

  // Through hb_put / hb_get of the C API: 0 or the error; the value or null.
  public static native int cPut(String path, byte[] key, String family, byte[] qualifier,
      byte[] value);
  public static native byte[] cGet(String path, byte[] key, String family, byte[] qualifier);
  // The same put at time stamp `ts` (Long.MAX_VALUE: the server's time).
  public static native int cPutAt(String path, byte[] key, String family, byte[] qualifier,
      byte[] value, long ts);
  // Every cell of the row with up to `versions` versions a column (0: the
  // default), through hb_get_send: "family:qualifier@time=value" each in
  // the result's order (values not printable as "0x" and hex); null on an
  // error.
  public static native String[] cCells(String path, byte[] key, int versions);
  // Every cell of the table through an hb_* scanner, in row order: four
  // arrays a cell (row, family name, qualifier, value); null on an error.
  public static native byte[][] cScan(String path);
  // `count` rows "c<i>" of one `valueSize`-byte cell each written through
  // one hb_* client, each put sent and waited for: the nanoseconds taken.
  public static native long cPutRows(String path, int count, int valueSize);

  // `times` calls of the library's IncrementRPC native with `increment` from
  // the one frame of this native, as a C caller makes them: the first
  // non-zero result, or 0.
  public static native int incrementInOneFrame(long client, long table, TeskIncrement increment,
      int times);

  // The next `count` answers of table-program `procedure` carry `status`.
  public static void failTableCalls(int procedure, int status, int count) {
    FileHooks.failNext(35, procedure, status, count);
  }

  // The table carries the bulk-load attribute: its bulk loads import
  // segments.
  public static void setBulkLoad(String path, boolean on) {
    Sim.call("bulk-load", path, on);
  }

  // The bytes the simulated server keeps for family `family` of row `key`,
  // or null.
  public static byte[] storedFamily(String path, byte[] key, int family) {
    return Sim.call("stored-family", path, key, family).bytes(0);
  }

  // Whether the simulated server reads what it keeps for family `family`
  // of row `key` as a family-delete document.
  public static boolean storesFamilyDelete(String path, byte[] key, int family) {
    Sim.Answer kept = Sim.call("stored-family", path, key, family);
    return !kept.isNull(0) && kept.integer(1) == 1;
  }

  // The simulated replication of the tablet holding `key`: its replicated
  // time and whether its indexes are done.
  public static void setReplTime(String path, byte[] key, long time, boolean done) {
    Sim.call("repl-time", path, key, time, done);
  }

  // The row constraint of the last get request the table servers received,
  // as protoc reads it.
  public static String lastGetConstraint() throws Exception {
    byte[] request = AdminHooks.lastRequest(35, 3);
    Check.isTrue(request != null, "a get request");
    String text = decode("tesk.fs.GetRequest", request);
    int start = text.indexOf("constraint { ");
    Check.isTrue(start >= 0, "a constraint in " + text);
    start += "constraint { ".length();
    int depth = 1;
    int end = start;
    for (; depth > 0; ++end) {
      if (text.charAt(end) == '{') ++depth;
      if (text.charAt(end) == '}') --depth;
    }
    return text.substring(start, end - 1).trim();
  }

  // A serialized row filter against the null comparator, written by
  // protoc: it holds when the row is absent (present, with notEqual).
  public static byte[] rowAbsentCondition(boolean notEqual) throws Exception {
    byte[] row = Protoc.encode("dbfilters.proto", "tesk.fs.RowFilterProto",
        "filtercomparator { compareop: " + (notEqual ? "NOT_EQUAL" : "EQUAL")
        + " comparator { comparatortype: \"" + NULL_COMPARATOR + "\" serializedcomparator: \"\" }"
        + " comparatormode: CMP_VALUE }");
    return Protoc.encode("dbfilters.proto", "tesk.fs.FilterMsg",
        "filtertype: \"" + ROW_FILTER + "\" serializedfilter: " + Protoc.quoted(row));
  }

  // The message decoded by Debian's protoc, on one line.
  public static String decode(String type, byte[] message) throws Exception {
    return Protoc.decode("dbserver.proto", type, message);
  }
}
