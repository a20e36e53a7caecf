package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.binary;
import static com.tesk.jnitest.TableRows.bytes;
import static com.tesk.jnitest.TableRows.cell;
import static com.tesk.jnitest.TableRows.contains;

import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskIncrement;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskResult;
import com.tesk.fs.jni.TeskRowConstraint;
import com.tesk.fs.jni.TeskScan;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.kvstore.KvStoreClient;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Pattern;

// The row, scan and metadata natives of TeskTableTools against the
// simulated table server, with the C API (hb_*) reading and writing the
// same rows as the second opinion.
public final class TableRowNativesTest {
  static final TeskClient tc = new TeskClient();
  static final String PATH = "/jt_rows";
  static final int PUT = 1;
  static long client;
  static long table;
  static int cf;
  static int cg;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    // Two tablets, split at "m".
    Check.equal(0, TableHooks.makeTable(client, PATH, new String[] {"cf", "cg"},
        new byte[][] {bytes("m")}, false), "table made");
    table = TableHooks.openTable(client, PATH);
    Check.isTrue(table != 0, "table opened");

    familyLookups();
    javaPutsReadFromC();
    cPutsReadFromJava();
    bufferedAndAsyncPutsComplete();
    deletes();
    scansWithProjections();
    scanBounds();
    incrementsAndAppends();
    conditionalPuts();
    refusedUpdateAndGet();
    refusedArguments();
    putCallLines();
    understatedRowSize();
    metadata();

    TableHooks.closeTable(client, table);
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableRowNativesTest");
  }

  static void familyLookups() {
    ResultHolder r = new ResultHolder();
    cf = TeskTableTools.GetColumnFamilyId(client, table, "cf", r);
    cg = TeskTableTools.GetColumnFamilyId(client, table, "cg", r);
    Check.isTrue(cf != 0 && cg != 0 && cf != cg, "family ids " + cf + ", " + cg);
    Check.equal(0, r.error, "no error for known families");
    Check.equal("cg", TeskTableTools.GetColumnFamilyName(client, table, cg, r), "name of cg");
    Check.equal(0, TeskTableTools.GetColumnFamilyId(client, table, "nope", r), "unknown family");
    Check.equal(2, r.error, "unknown family's error");
    ResultHolder n = new ResultHolder();
    Check.equal(null, TeskTableTools.GetColumnFamilyName(client, table, 999, n), "unknown id");
    Check.equal(2, n.error, "unknown id's error");
  }

  static int putRows(TeskPut... puts) {
    return TeskTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null);
  }

  // Cells of two families, plain and serialised, a family slot without
  // cells in between, rows on both tablets: C reads every value exactly.
  static void javaPutsReadFromC() {
    for (String key : new String[] {"apple", "zebra"}) {
      byte[] v1 = binary(key.length(), 40), v2 = binary(7, 3), v3 = binary(9, 1000);
      TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, key, new int[] {cf, cf, cg},
          new TeskKeyValue[][] {
              {cell("q1", v1), TableRows.serializedCell("q2", v2)}, {},
              {cell("q3", v3)}});
      Check.equal(0, putRows(p), "put of " + key);
      Check.equal(v1, TableHooks.cGet(PATH, bytes(key), "cf", bytes("q1")), key + " q1 from C");
      Check.equal(v2, TableHooks.cGet(PATH, bytes(key), "cf", bytes("q2")), key + " q2 from C");
      Check.equal(v3, TableHooks.cGet(PATH, bytes(key), "cg", bytes("q3")), key + " q3 from C");
    }
    // An empty value is a value.
    TeskPut empty = TableRows.put(PutConstants.TYPE_PUT_ROW, "empty", new int[] {cg},
        new TeskKeyValue[][] {{cell("e", new byte[0])}});
    Check.equal(0, putRows(empty), "put of an empty value");
    Check.equal(new byte[0], TableHooks.cGet(PATH, bytes("empty"), "cg", bytes("e")),
        "empty value from C");
  }

  // Rows C wrote come back through GetRPC (single and multi-tablet) with
  // the family ids and the value bytes; the arena is freed exactly once.
  static void cPutsReadFromJava() {
    byte[] value = binary(3, 77);
    Check.equal(0, TableHooks.cPut(PATH, bytes("cat"), "cg", bytes("w"), value), "C put");
    Check.equal(0, TableHooks.cPut(PATH, bytes("yak"), "cf", bytes("w"), value), "C put 2");
    for (boolean multiTablet : new boolean[] {false, true}) {
      TeskGet a = TableRows.get("cat"), b = TableRows.get("yak");
      Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {a, b}, true, multiTablet,
          null), "get, multiTablet " + multiTablet);
      Check.equal(new int[] {cg}, a.result.cfIds, "family of cat");
      Check.equal(new int[] {0}, a.result.familyOffsets, "offsets of a get start at 0");
      Check.isTrue(contains(a.result.bufBytes, value), "cat's value");
      Check.equal(a.result.bufBytes.length, a.result.bufSize, "bufSize");
      Check.equal(new int[] {cf}, b.result.cfIds, "family of yak");
      Check.isTrue(contains(b.result.bufBytes, value), "yak's value");
      Check.isTrue(a.arenaAddr != 0, "arena handed to Java");
      Check.equal(0, TeskTableTools.FreeArena(client, table, a.arenaAddr), "arena freed");
      Check.equal(-22, TeskTableTools.FreeArena(client, table, a.arenaAddr),
          "an arena is freed once");
    }
    Check.equal(-22, TeskTableTools.FreeArena(client, table, 0x1234560L), "a forged arena");
    Check.equal(0, TeskTableTools.FreeArena(client, table, 0), "arena 0");
    // A null element fails the whole get: no partial read passes as success.
    TeskGet first = TableRows.get("cat");
    Check.equal(22, TeskTableTools.GetRPC(client, table, new Object[] {first, null}, false, false,
        null), "null get element");
    Check.equal(null, first.result.bufBytes, "nothing read for a refused list");
  }

  // Buffered and asynchronous puts complete later, on the put buffer's
  // threads: done() runs once per chain and the rows arrive.
  static void bufferedAndAsyncPutsComplete() throws InterruptedException {
    TeskPut[] buffered = new TeskPut[3];
    for (int i = 0; i < buffered.length; ++i) {
      buffered[i] = TableRows.put(PutConstants.TYPE_PUT_ROW_BUFFERED, "buf" + i,
          new int[] {cf}, new TeskKeyValue[][] {{TableRows.serializedCell("b", binary(i, 9))}});
    }
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, buffered, false, false, false,
        null), "buffered puts taken");
    Check.equal(0, TeskTableTools.FlushPuts(client, table), "flushed");
    buffered[0].awaitDone(1);
    for (int i = 0; i < buffered.length; ++i) {
      Check.equal(binary(i, 9), TableHooks.cGet(PATH, bytes("buf" + i), "cf", bytes("b")),
          "buffered row " + i);
    }
    // The chain reaches every put of the flush from its first one.
    int chained = 0;
    for (TeskPut p = buffered[0]; p != null; p = p.next) ++chained;
    Check.equal(3, chained, "puts in the completion chain");
    Check.equal(0, buffered[0].status, "chain status");

    TeskPut async = TableRows.put(PutConstants.TYPE_PUT_ROW_ASYNC, "async", new int[] {cg},
        new TeskKeyValue[][] {{cell("a", binary(5, 20))}});
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {async}, false, true,
        false, null), "async put");
    async.awaitDone(1);
    Check.equal(binary(5, 20), TableHooks.cGet(PATH, bytes("async"), "cg", bytes("a")),
        "async row");
  }

  // The line that closes the buffering of a put call tells a refused row
  // mutation (suc=0) from every other outcome (suc=1), whatever the number
  // of puts taken. A put claiming 2^31 - 1 bytes is refused as too large.
  static void putCallLines() {
    Object[][] cases = {
        // row mutation, the too-large put (-1: none), expected error, suc
        {false, -1, 0, 1}, {true, -1, 0, 1}, {true, 1, 7, 0}, {false, 0, 7, 1}};
    for (int n = 0; n < cases.length; ++n) {
      Object[] c = cases[n];
      boolean rowMut = (Boolean) c[0];
      int large = (Integer) c[1];
      String what = "rowMut " + rowMut + ", too large " + large;
      TeskPut[] puts = new TeskPut[3];
      for (int i = 0; i < puts.length; ++i) {
        puts[i] = TableRows.put(PutConstants.TYPE_PUT_ROW, "lines" + n + (rowMut ? "" : "." + i),
            new int[] {cf}, new TeskKeyValue[][] {{cell("q" + i, bytes("v"))}});
      }
      if (large >= 0) puts[large].rowTotalBytes = Integer.MAX_VALUE;
      KvStoreClient.setLogLevel("DEBUG");
      TestHooks.startCapture(2);
      int result = TeskTableTools.PutOrDeleteRPC(client, table, puts, true, true, rowMut, null);
      String trace = TestHooks.endCapture();
      KvStoreClient.setLogLevel("ERROR");
      Check.equal(c[2], result, "put call, " + what);
      Pattern done = Pattern.compile(
          "-- Done PutOrDeleteRPC -- table \\S+, error=" + c[2] + ", suc=" + c[3] + "\\s");
      Check.isTrue(done.matcher(trace).find(), what + ", the closing line in: " + trace);
    }
    Check.equal(bytes("v"), TableHooks.cGet(PATH, bytes("lines1"), "cf", bytes("q2")),
        "the row mutation's last cell");
    Check.equal(null, TableHooks.cGet(PATH, bytes("lines2"), "cf", bytes("q0")),
        "nothing written for a refused row mutation");
    Check.equal(null, TableHooks.cGet(PATH, bytes("lines3.1"), "cf", bytes("q1")),
        "nothing written after a refused first put");
  }

  // A put that claims far fewer bytes than it encodes to is still written
  // whole: its buffer's pages grow past the size they were given for it.
  static void understatedRowSize() {
    byte[] value = binary(3, 50000);
    TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, "understated", new int[] {cf},
        new TeskKeyValue[][] {{cell("big", value)}});
    p.rowTotalBytes = 1;
    Check.equal(0, putRows(p), "understated put");
    Check.equal(value, TableHooks.cGet(PATH, bytes("understated"), "cf", bytes("big")),
        "the whole value from C");
  }

  // Column and version deletes are taken; what each delete kind leaves is
  // read back in TableCellNativesTest.
  static void deletes() {
    Check.equal(0, TableHooks.cPut(PATH, bytes("del"), "cf", bytes("y"), bytes("2")), "row");
    TeskKeyValue column = new TeskKeyValue();
    column.serializedKeyValue = bytes("y");
    column.columnLen = 1;
    TeskKeyValue version = TableRows.serializedCell("", new byte[0]);
    version.deleteColumn = true;
    version.timestamp = 5;
    TeskPut cells = TableRows.put(PutConstants.TYPE_DELETE_CELLS, "del", new int[] {cf, cg},
        new TeskKeyValue[][] {{column}, {version}});
    Check.equal(0, putRows(cells), "column and version deletes");
    TeskPut row = TableRows.put(PutConstants.TYPE_DELETE_ROW, "del", new int[0],
        new TeskKeyValue[0][]);
    Check.equal(0, putRows(row), "row delete");
    Check.equal(null, TableHooks.cGet(PATH, bytes("del"), "cf", bytes("y")), "row gone");
  }

  // Every row of a scan, in order; `families` records each row's families.
  static List<String> scanKeys(TeskScan scan, int batch, List<int[]> families) {
    long scanner = TeskTableTools.GetScanner(client, table, scan, null);
    Check.isTrue(scanner != 0, "scanner opened");
    List<String> keys = new ArrayList<>();
    for (;;) {
      TeskResult[] results = new TeskResult[batch];
      for (int i = 0; i < batch; ++i) results[i] = new TeskResult();
      // A count beyond the array is bounded by the array.
      Check.equal(0, TeskTableTools.ScanNext(client, table, scanner, 40000, results, null),
          "scan next");
      int filled = 0;
      for (TeskResult r : results) {
        if (r.bufBytes == null) break;
        keys.add(new String(r.bufBytes, 0, r.keyLength));
        Check.equal(r.keyLength, r.familyOffsets.length == 0 ? r.bufSize : r.familyOffsets[0],
            "family data follows the key");
        if (families != null) families.add(r.cfIds);
        ++filled;
      }
      if (filled == 0) break;
    }
    Check.equal(0, TeskTableTools.ScannerClose(client, table, scanner), "scanner closed");
    Check.equal(-22, TeskTableTools.ScannerClose(client, table, scanner), "closed once");
    return keys;
  }

  static void scansWithProjections() {
    TeskScan all = new TeskScan();
    List<String> keys = scanKeys(all, 4, null);
    Check.equal("[apple, async, buf0, buf1, buf2, cat, empty, yak, zebra]", keys.toString(),
        "rows of both tablets in order");
    TeskScan range = new TeskScan();
    range.startRow = bytes("b");
    range.stopRow = bytes("e");
    Check.equal("[buf0, buf1, buf2, cat]", scanKeys(range, 2, null).toString(), "a key range");
    TeskScan onlyCg = new TeskScan();
    onlyCg.rowConstraint = TableRows.families(cg);
    List<int[]> families = new ArrayList<>();
    List<String> projected = scanKeys(onlyCg, 3, families);
    List<String> withCg = new ArrayList<>();
    for (int i = 0; i < projected.size(); ++i) {
      for (int id : families.get(i)) Check.equal(cg, id, "only cg comes back");
      if (families.get(i).length > 0) withCg.add(projected.get(i));
    }
    Check.equal("[apple, async, cat, empty, zebra]", withCg.toString(), "rows with family cg");
  }

  static void scanBounds() {
    TeskScan scan = new TeskScan();
    long scanner = TeskTableTools.GetScanner(client, table, scan, null);
    TeskResult[] withHole = {new TeskResult(), new TeskResult(), new TeskResult(), null,
        new TeskResult()};
    Check.equal(-22, TeskTableTools.ScanNext(client, table, scanner, 5, withHole, null),
        "null result element");
    Check.equal(null, withHole[0].bufBytes, "no row read past a null element");
    TeskResult[] two = {new TeskResult(), new TeskResult()};
    Check.equal(0, TeskTableTools.ScanNext(client, table, scanner, 1, two, null), "count 1");
    Check.equal("apple", new String(two[0].bufBytes, 0, two[0].keyLength), "first row");
    Check.equal(null, two[1].bufBytes, "the count bounds the rows");
    Check.equal(0, TeskTableTools.ScannerClose(client, table, scanner), "closed");
    Check.equal(-22, TeskTableTools.ScanNext(client, table, scanner, 1, two, null),
        "a closed scanner");
    Check.equal(0, TeskTableTools.ScannerClose(client, table, 0), "scanner 0");
  }

  static void incrementsAndAppends() {
    TeskIncrement inc = new TeskIncrement();
    inc.key = bytes("counter");
    inc.rowConstraint = new TeskRowConstraint();
    inc.rowConstraint.families = new int[] {cf};
    inc.rowConstraint.numFamilies = 1;
    inc.rowConstraint.columnsPerFamily = new int[] {2};
    inc.rowConstraint.columns = new byte[][] {bytes("n"), bytes("m")};
    inc.rowConstraint.numColumns = 2;
    inc.deltas = new long[] {5, -2};
    Check.equal(0, TeskTableTools.IncrementRPC(client, table, inc, true, null), "increment");
    inc.deltas = new long[] {3, 10};
    Check.equal(0, TeskTableTools.IncrementRPC(client, table, inc, true, null), "increment");
    Check.equal("[8, 8]", java.util.Arrays.toString(inc.newValues), "new values");
    inc.deltas = new long[0];
    Check.equal(-22, TeskTableTools.IncrementRPC(client, table, inc, true, null), "no deltas");
    // Increments called from one native frame leave its local references
    // as they found them (-Xcheck:jni warns past the frame's capacity) and
    // the caller's own reference usable.
    inc.deltas = new long[] {1, 1};
    Check.equal(0, TableHooks.incrementInOneFrame(client, table, inc, 64),
        "increments in one frame");
    Check.equal("[72, 72]", java.util.Arrays.toString(inc.newValues), "after 64 more");

    // Two appends to one column: the second returns both parts.
    for (String part : new String[] {"ab", "cd"}) {
      TeskKeyValue tail = cell("l", bytes(part));
      TeskPut append = TableRows.put(PutConstants.TYPE_PUT_ROW, "log", new int[] {cf},
          new TeskKeyValue[][] {{tail}});
      Check.equal(0, TeskTableTools.AppendRPC(client, table, append, true, true, null), "append");
      Check.equal(bytes(part.equals("ab") ? "ab" : "abcd"), tail.value,
          "the new value comes back into the cell");
    }
    TeskKeyValue quiet = cell("l", bytes("ef"));
    TeskPut noReturn = TableRows.put(PutConstants.TYPE_PUT_ROW, "log", new int[] {cf},
        new TeskKeyValue[][] {{quiet}});
    Check.equal(0, TeskTableTools.AppendRPC(client, table, noReturn, false, true, null),
        "append without values");
    Check.equal(bytes("ef"), quiet.value, "the cell keeps its value");
  }

  // A check-and-put applies only while the checked family is absent (the
  // simulated server's comparison); an update-and-get writes its puts.
  static void conditionalPuts() {
    for (int round = 0; round < 2; ++round) {
      byte[] value = binary(round, 6);
      TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, "cap", new int[] {cf},
          new TeskKeyValue[][] {{cell("w", value)}});
      Check.equal(0, TeskTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap"), false, 0,
          bytes("cf"), bytes("w"), p, true, null), "check and put, round " + round);
      Check.equal(round == 0 ? 1 : 0, p.status, "applied only while absent");
      Check.equal(binary(0, 6), TableHooks.cGet(PATH, bytes("cap"), "cf", bytes("w")),
          "the first value stays");
    }
    // A condition on a family the table does not have is refused, and
    // nothing is written.
    TeskPut unknown = TableRows.put(PutConstants.TYPE_PUT_ROW, "cap-none", new int[] {cf},
        new TeskKeyValue[][] {{cell("w", binary(3, 6))}});
    Check.equal(2, TeskTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap-none"), false,
        0, bytes("no-such-family"), bytes("w"), unknown, true, null), "unknown family");
    Check.equal(0, unknown.status, "not applied");
    Check.equal(null, TableHooks.cGet(PATH, bytes("cap-none"), "cf", bytes("w")), "not written");
    TeskPut update = TableRows.put(PutConstants.TYPE_PUT_ROW, "uag", new int[] {cg},
        new TeskKeyValue[][] {{TableRows.serializedCell("u", binary(8, 16))}});
    Check.equal(0, TeskTableTools.UpdateAndGetRPC(client, table, bytes("uag"), true, false,
        TableRows.families(cg), null, new Object[] {update}, true, null), "update and get");
    Check.equal(binary(8, 16), TableHooks.cGet(PATH, bytes("uag"), "cg", bytes("u")),
        "the update's cell from C");
  }

  // An update-and-get the table server refuses is neither applied nor
  // written, and its error line ends with the reply's status.
  static void refusedUpdateAndGet() {
    TeskPut update = TableRows.put(PutConstants.TYPE_PUT_ROW, "uag-refused", new int[] {cg},
        new TeskKeyValue[][] {{cell("u", binary(9, 16))}});
    update.status = -1;
    Sim.call("update-answers", 13, 0, 0);
    KvStoreClient.setLogLevel("ERROR");  // client lines go out as text at once
    TestHooks.startCapture(2);
    int result = TeskTableTools.UpdateAndGetRPC(client, table, bytes("uag-refused"), false, false,
        null, null, new Object[] {update}, false, null);
    String trace = TestHooks.endCapture();
    Check.equal(13, result, "refused update and get");
    Check.equal(0, update.status, "not applied");
    Check.equal(null, TableHooks.cGet(PATH, bytes("uag-refused"), "cg", bytes("u")),
        "not written");
    Pattern line = Pattern.compile("(?m)^\\S+ \\S+ ERROR ApiCommon table/update/update_and_get"
        + "\\.cpp:\\d+ Thread: \\d+ apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation"
        + " for table /jt_rows, error Permission denied\\(13\\)13$");
    Check.isTrue(line.matcher(trace).find(), "the refusal's line in: " + trace);
  }

  static void refusedArguments() throws InterruptedException {
    TeskGet g = TableRows.get("cat");
    Object[] gets = {g};
    TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, "x", new int[] {cf},
        new TeskKeyValue[][] {{cell("q", bytes("v"))}});
    long[] badTables = {0, table + 8, 0x7fff0000L};
    for (long bad : badTables) {
      Check.equal(-22, TeskTableTools.GetRPC(client, bad, gets, false, false, null), "bad table");
      Check.equal(22, TeskTableTools.PutOrDeleteRPC(client, bad, new Object[] {p}, true, true,
          false, null), "bad table put");
      Check.equal(0L, TeskTableTools.GetScanner(client, bad, new TeskScan(), null),
          "bad table scanner");
      Check.equal(-22, TeskTableTools.AppendRPC(client, bad, p, false, false, null), "append");
    }
    // A file's handle is no table's: refused, with the file's fid in the line.
    long file = tc.create(client, "/jt_not_a_table.dat", 0x10, 0644, null, false, false,
        (short) 1, 0, false, new ResultHolder(), null);
    Check.isTrue(file != 0, "a file");
    KvStoreClient.setLogLevel("DEBUG");
    TestHooks.startCapture(2);
    int refused = TeskTableTools.AppendRPC(client, file, p, false, false, null);
    String trace = TestHooks.endCapture();
    KvStoreClient.setLogLevel("ERROR");
    tc.closeFile(client, file, true);
    Check.equal(-22, refused, "append to a file");
    Pattern line = Pattern.compile("Invalid operation AppendRPC on \\d+\\.\\d+\\.\\d+\\s");
    Check.isTrue(line.matcher(trace).find(), "the file's fid in: " + trace);
    Check.equal(-22, TeskTableTools.GetRPC(client, table, new Object[0], false, false, null),
        "no gets");
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[0], true, true, false,
        null), "no puts");
    Check.equal(22, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {p, null}, true,
        true, false, null), "null put element");
    Check.equal(null, TableHooks.cGet(PATH, bytes("x"), "cf", bytes("q")),
        "nothing sent for a refused list");
    // A put announcing more cells than it has fails without a crash.
    TeskPut short1 = TableRows.put(PutConstants.TYPE_PUT_ROW, "short", new int[] {cf},
        new TeskKeyValue[][] {{cell("q", bytes("v"))}});
    short1.cellsPerFamily = new int[] {2};
    Check.equal(22, putRows(short1), "missing cell");
    // A projection whose counts disagree with its arrays is refused.
    TeskGet bad = TableRows.get("cat");
    bad.rowConstraint = TableRows.families(cf);
    bad.rowConstraint.numColumns = 3;
    Check.equal(-22, TeskTableTools.GetRPC(client, table, new Object[] {bad}, false, false, null),
        "inconsistent projection");
    Check.equal(-22, TeskTableTools.UpdateAndGetRPC(client, table, bytes("r"), false, true, null,
        bytes("f"), new Object[] {p}, false, null), "filter with lack-of-column check");
    Check.equal(-22, TeskTableTools.UpdateAndGetRPC(client, table, bytes("r"), false, false, null,
        null, new Object[0], false, null), "no mutations");
    Check.equal(22, TeskTableTools.UpdateAndGetRPC(client, table, bytes("r"), false, false, null,
        null, new Object[] {null}, false, null), "null mutation");
    // A failed background flush is reported once, then the table works.
    int heard = failedBackgroundFlush(5);
    int next = TeskTableTools.GetRPC(client, table, gets, false, false, null);
    Check.equal(5, heard == 0 ? next : heard, "background error");
    Check.equal(0, heard == 0 ? TeskTableTools.GetRPC(client, table, gets, false, false, null)
        : next, "next get");
    if (failedBackgroundFlush(121) == 0) {
      Check.equal(121, TeskTableTools.FlushPuts(client, table), "flush reports the error itself");
    }
    Check.equal(0, TeskTableTools.FlushPuts(client, table), "next flush");
    TeskTableTools.FreeArena(client, table, g.arenaAddr);
  }

  // A plain put (whose caller hears of nothing later) and an asynchronous
  // one of the same row, taken together as one row mutation and flushed in
  // the background, the put answered with `status`: the table keeps the
  // failure for its next operation (the asynchronous put's completion comes
  // after that). The put call itself is that operation when the flush
  // ended before it returned (it then answers 5, an earlier flush failed).
  // The call's answer.
  static int failedBackgroundFlush(int status) throws InterruptedException {
    // Rows still buffered by earlier steps go first: the scripted answer is
    // for this flush alone.
    Check.equal(0, TeskTableTools.FlushPuts(client, table), "nothing else pending");
    TableHooks.failTableCalls(PUT, status, 1);
    TeskPut plain = TableRows.put(PutConstants.TYPE_PUT_ROW, "bg", new int[] {cf},
        new TeskKeyValue[][] {{cell("q", bytes("v"))}});
    TeskPut async = TableRows.put(PutConstants.TYPE_PUT_ROW_ASYNC, "bg", new int[] {cf},
        new TeskKeyValue[][] {{cell("r", bytes("w"))}});
    int put = TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {plain, async}, false,
        true, true, null);
    Check.isTrue(put == 0 || put == 5, "puts taken for the background: " + put);
    async.awaitDone(1);
    Check.equal(status, async.status, "the asynchronous put heard the failure");
    return put;
  }

  static void metadata() {
    byte[] schema = TeskTableTools.GetSchema(client, table, 0);
    Check.isTrue(schema != null && schema.length > 0, "schema bytes");
    Check.equal(null, TeskTableTools.GetSchema(client, table, Long.MAX_VALUE),
        "no schema when the known one is current");
    Check.isTrue(!TeskTableTools.HasSecondaryIndex(client, table), "no secondary index");
    Check.isTrue(TeskTableTools.GetLastUpdateTime(table) >= 0, "last update time");
    Check.equal(null, TeskTableTools.GetSchema(client, 0, 0), "schema of no table");
    ByteBuffer unused = ByteBuffer.allocate(1);
    Check.isTrue(unused.capacity() == 1, "buffer");
  }
}
