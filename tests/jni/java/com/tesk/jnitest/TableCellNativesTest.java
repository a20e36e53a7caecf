package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.bytes;
import static com.tesk.jnitest.TableRows.cell;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskIncrement;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskResult;
import com.tesk.fs.jni.TeskRowConstraint;
import com.tesk.fs.jni.TeskScan;
import com.tesk.fs.jni.TeskTableTools;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

// The cells a table keeps, written and read through the Java table natives
// alone: puts with and without time stamps, each delete kind, append,
// increment and check-and-put, read back by gets and scans with a
// qualifier, a version count, a time stamp, time ranges and cell filters,
// each case checking the exact cells, values and time stamps; the rows the
// deletes leave are read through the C API (hb_*) as well. A bulk-loaded
// row, a Java put and a C put of one row merge by column and version.
public final class TableCellNativesTest {
  static final TeskClient tc = new TeskClient();
  static final String PATH = "/jt_cells";
  static final String BULK_PATH = "/jt_cells_bulk";
  static final long LATEST = Long.MAX_VALUE;
  static final String BINARY = "05f39865";
  static long client;
  static long table;
  static String path;
  static final Map<String, Integer> ids = new HashMap<>();
  static CellText text;
  static long since;
  static final List<String> failures = new ArrayList<>();

  public static void main(String[] args) throws Exception {
    since = System.currentTimeMillis();
    client = FileHooks.openClientOnCluster(tc, "text");
    openTable(PATH);

    reads();
    deletes();
    appendsAndIncrements();
    checkAndPut();
    TableHooks.closeTable(client, table);
    bulkJavaAndCMerge();

    for (String failure : failures) System.out.println(failure);
    Check.equal(0, failures.size(), "cases that read back what they should");
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableCellNativesTest");
  }

  // A table of families f and g, five versions each, in two tablets split
  // at "r2" (scans over r1 and r2 cross them), opened as `table`.
  static void openTable(String at) throws Exception {
    path = at;
    Check.equal(0, TableHooks.makeTable(client, at, new String[0], new byte[][] {bytes("r2")},
        false), "table " + at);
    byte[] fiveVersions = AdminHooks.encode("dbserver.proto", "tesk.fs.ColumnFamilyAttr",
        "schfamily { maxversions: 5 }");
    for (String family : new String[] {"f", "g"}) {
      ResultHolder r = new ResultHolder();
      tc.createcolumnfamily(client, at, family, fiveVersions, r, null);
      Check.equal(0, r.error, "family " + family);
    }
    table = TableHooks.openTable(client, at);
    Check.isTrue(table != 0, "table opened");
    for (String family : new String[] {"f", "g"}) {
      ResultHolder r = new ResultHolder();
      ids.put(family, TeskTableTools.GetColumnFamilyId(client, table, family, r));
      Check.equal(0, r.error, "id of " + family);
    }
    text = new CellText(names(), since);
  }

  static Map<Integer, String> names() {
    Map<Integer, String> out = new HashMap<>();
    for (Map.Entry<String, Integer> e : ids.entrySet()) out.put(e.getValue(), e.getKey());
    return out;
  }

  static void expect(String what, String wanted, String got) {
    if (!wanted.equals(got)) {
      failures.add("FAILED: " + what + "\n  got    \"" + got + "\"\n  wanted \"" + wanted + "\"");
    }
  }

  // ---- mutations ----

  // Sends `p` as its kind asks: at once, asynchronously or buffered (then
  // flushed), and waits for its completion.
  static void send(TeskPut p, String what) {
    boolean async = p.type == PutConstants.TYPE_PUT_ROW_ASYNC
        || p.type == PutConstants.TYPE_DELETE_ROW_ASYNC
        || p.type == PutConstants.TYPE_DELETE_COLUMNS_ASYNC
        || p.type == PutConstants.TYPE_DELETE_VERSIONS_ASYNC;
    boolean buffered = p.type == PutConstants.TYPE_PUT_ROW_BUFFERED
        || p.type == PutConstants.TYPE_DELETE_ROW_BUFFERED
        || p.type == PutConstants.TYPE_DELETE_CELLS_BUFFERED;
    boolean block = !async && !buffered;
    Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, new Object[] {p}, block, !buffered,
        false, null), what);
    if (block) return;
    if (buffered) Check.equal(0, TeskTableTools.FlushPuts(client, table), what + ", flushed");
    try {
      p.awaitDone(1);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
    Check.equal(0, p.status, what + ", completed");
  }

  // One put of family:qualifier=value at `ts` (LATEST: none given).
  static void put(String row, String family, String qualifier, String value, long ts) {
    TeskKeyValue kv = cell(qualifier, bytes(value));
    kv.timestamp = ts;
    send(TableRows.put(PutConstants.TYPE_PUT_ROW, row, new int[] {ids.get(family)},
        new TeskKeyValue[][] {{kv}}), "put of " + row + " " + family + ":" + qualifier);
  }

  // f:a@100,200,300, f:b@100 and g:c@100, each its own put.
  static void fill(String row) {
    put(row, "f", "a", "a1", 100);
    put(row, "f", "a", "a2", 200);
    put(row, "f", "b", "b1", 100);
    put(row, "g", "c", "c1", 100);
    put(row, "f", "a", "a3", 300);
  }

  // ---- reads ----

  // What a read asks for: a family (and a qualifier of it), a version
  // count, the time range [min, max) and a filter.
  static final class Selection {
    String family, qualifier;
    int versions = 1;
    long min = Long.MIN_VALUE + 1, max = Long.MAX_VALUE;
    byte[] filter;

    Selection versions(int n) {
      versions = n;
      return this;
    }

    Selection column(String f, String q) {
      family = f;
      qualifier = q;
      return this;
    }

    Selection range(long from, long to) {
      min = from;
      max = to;
      return this;
    }

    Selection filter(byte[] f) {
      filter = f;
      return this;
    }

    TeskRowConstraint constraint() {
      TeskRowConstraint rc = family == null ? new TeskRowConstraint()
          : TableRows.families(ids.get(family));
      if (qualifier != null) {
        rc.columnsPerFamily = new int[] {1};
        rc.columns = new byte[][] {bytes(qualifier)};
        rc.numColumns = 1;
      }
      rc.maxVersions = versions;
      rc.minStamp = min;
      rc.maxStamp = max;
      return rc;
    }
  }

  static Selection all() {
    return new Selection();
  }

  static String get(String row, Selection s) {
    TeskGet g = TableRows.get(row);
    g.rowConstraint = s.constraint();
    g.filter = s.filter;
    Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {g}, false, false, null),
        "get of " + row);
    String cells = text.of(g.result);
    Check.equal(0, TeskTableTools.FreeArena(client, table, g.arenaAddr), "arena of " + row);
    return cells;
  }

  // "key[cells]" of every row from `startRow` up to `stopRow` (exclusive).
  static String scan(String startRow, String stopRow, Selection s) {
    TeskScan scan = new TeskScan();
    scan.startRow = bytes(startRow);
    scan.stopRow = bytes(stopRow);
    scan.rowConstraint = s.constraint();
    scan.filter = s.filter;
    long scanner = TeskTableTools.GetScanner(client, table, scan, null);
    Check.isTrue(scanner != 0, "scanner opened");
    List<String> rows = new ArrayList<>();
    for (boolean more = true; more;) {
      TeskResult[] batch = {new TeskResult(), new TeskResult()};
      Check.equal(0, TeskTableTools.ScanNext(client, table, scanner, batch.length, batch, null),
          "scan next");
      more = false;
      for (TeskResult r : batch) {
        if (r.bufBytes == null) break;
        rows.add(new String(r.bufBytes, 0, r.keyLength) + "[" + text.of(r) + "]");
        more = true;
      }
    }
    Check.equal(0, TeskTableTools.ScannerClose(client, table, scanner), "scanner closed");
    return String.join(" ", rows);
  }

  // A FilterMsg of `type` around the message `name` written from `fields`
  // by protoc.
  static byte[] filter(String type, String name, String fields) throws Exception {
    byte[] inner = Protoc.encode("dbfilters.proto", "tesk.fs." + name, fields);
    return Protoc.encode("dbfilters.proto", "tesk.fs.FilterMsg",
        "filtertype: \"" + type + "\" serializedfilter: " + Protoc.quoted(inner));
  }

  // The comparison of a compare filter: EQUAL to `value`, binary.
  static String equalTo(String value) throws Exception {
    byte[] comparator = Protoc.encode("dbfilters.proto", "tesk.fs.BinaryComparatorProto",
        "value: " + Protoc.quoted(bytes(value)));
    return "filtercomparator { compareop: EQUAL comparator { comparatortype: \"" + BINARY
        + "\" serializedcomparator: " + Protoc.quoted(comparator) + " } }";
  }

  static void reads() throws Exception {
    fill("r1");
    put("r2", "f", "b", "b1", 100);  // a row without column a
    Object[][] cases = {
        {"one version by default", all(), "f:a@300=a3 f:b@100=b1 g:c@100=c1", "f:b@100=b1"},
        {"three versions", all().versions(3),
            "f:a@300=a3 f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1", "f:b@100=b1"},
        {"a column", all().versions(3).column("f", "b"), "f:b@100=b1", "f:b@100=b1"},
        {"a family", all().versions(3).column("g", null), "g:c@100=c1", ""},
        {"a time stamp", all().versions(3).range(200, 201), "f:a@200=a2", ""},
        {"a time range", all().versions(3).range(100, 300),
            "f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1", "f:b@100=b1"},
        {"a range before every cell", all().versions(3).range(0, 100), "", ""},
        {"a qualifier filter",
            all().versions(5).filter(filter("e56c8254", "QualifierFilterProto", equalTo("b"))),
            "f:b@100=b1", "f:b@100=b1"},
        {"a value filter",
            all().versions(5).filter(filter("ac0ecadb", "ValueFilterProto", equalTo("a2"))),
            "f:a@200=a2", ""},
        {"a column prefix",
            all().versions(5).filter(filter("9c81c84e", "ColumnPrefixFilterProto",
                "prefix: \"a\"")),
            "f:a@300=a3 f:a@200=a2 f:a@100=a1", ""},
        {"key only with lengths",
            all().filter(filter("be2b7415", "KeyOnlyFilterProto", "lenasval: true")),
            "f:a@300=0x00000002 f:b@100=0x00000002 g:c@100=0x00000002", "f:b@100=0x00000002"},
        {"time stamps",
            all().versions(5).filter(filter("f97998a3", "TimestampsFilterProto",
                "timestamps: 100 timestamps: 300")),
            "f:a@300=a3 f:a@100=a1 f:b@100=b1 g:c@100=c1", "f:b@100=b1"},
        {"column pagination",
            all().versions(5).filter(filter("8285f556", "ColumnPaginationFilterProto",
                "limit: 1 offset: 1")),
            "f:b@100=b1", ""},
        // The filter first, then the version count: of f:a's three
        // versions the filter keeps a2, which one version then still holds.
        {"a filter before the version count",
            all().versions(1).filter(filter("ac0ecadb", "ValueFilterProto", equalTo("a2"))),
            "f:a@200=a2", ""},
    };
    for (Object[] c : cases) {
      String name = (String) c[0];
      Selection s = (Selection) c[1];
      expect(name, (String) c[2], get("r1", s));
      // The same selection through a scan over both rows.
      // r2 holds only f:b@100=b1.
      String wanted = ((String) c[2]).isEmpty() ? "" : "r1[" + c[2] + "]";
      String second = (String) c[3];
      if (!second.isEmpty()) wanted += (wanted.isEmpty() ? "" : " ") + "r2[" + second + "]";
      expect("scan: " + name, wanted, scan("r1", "r3", s));
      expect("r2: " + name, second, get("r2", s));
    }
    // Gets of rows on both tablets in one call, each with a selection of
    // its own, sent to each tablet apart or in one request.
    for (boolean multiTablet : new boolean[] {false, true}) {
      TeskGet column = TableRows.get("r1"), versions = TableRows.get("r2");
      column.rowConstraint = all().versions(3).column("f", "a").range(0, 300).constraint();
      versions.rowConstraint = all().versions(3).constraint();
      Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {column, versions}, false,
          multiTablet, null), "two gets, multiTablet " + multiTablet);
      expect("the first of two gets, multiTablet " + multiTablet, "f:a@200=a2 f:a@100=a1",
          text.of(column.result));
      expect("the second of two gets, multiTablet " + multiTablet, "f:b@100=b1",
          text.of(versions.result));
      for (TeskGet g : new TeskGet[] {column, versions}) {
        Check.equal(0, TeskTableTools.FreeArena(client, table, g.arenaAddr), "arena");
      }
    }

    // A cell without a time stamp takes the server's time.
    put("r3", "f", "a", "latest", LATEST);
    expect("a put without a time stamp", "f:a@now=latest", get("r3", all()));

    // One put of two families, two versions of a column among its cells
    // (the first and the last of a column flagged), in each way of sending.
    byte[] kinds = {PutConstants.TYPE_PUT_ROW, PutConstants.TYPE_PUT_ROW_ASYNC,
        PutConstants.TYPE_PUT_ROW_BUFFERED};
    for (byte kind : kinds) {
      String row = "p" + kind;
      TeskKeyValue a3 = cell("a", bytes("a3")), a2 = cell("a", bytes("a2"));
      TeskKeyValue b1 = cell("b", bytes("b1")), c1 = cell("c", bytes("c1"));
      a3.timestamp = 300;
      a3.lastCell = false;
      a2.timestamp = 200;
      a2.firstCell = false;
      b1.timestamp = 100;
      c1.timestamp = LATEST;
      send(TableRows.put(kind, row, new int[] {ids.get("f"), ids.get("g")},
          new TeskKeyValue[][] {{a3, a2, b1}, {c1}}), "put of " + row);
      expect("one put of several cells, kind " + kind,
          "f:a@300=a3 f:a@200=a2 f:b@100=b1 g:c@now=c1", get(row, all().versions(5)));
    }
  }

  // A delete of `row` sent as put kind `type`: kind 1 a column's versions
  // up to ts, 2 one exact version (the latest without ts), 3 a family's
  // versions up to ts, 4 the row up to ts.
  static void delete(String row, int kind, String family, String qualifier, long ts,
      byte type) {
    if (kind == 4) {
      TeskPut p = TableRows.put(type, row, new int[0], new TeskKeyValue[0][]);
      p.rowTimeStamp = ts;
      send(p, "row delete of " + row);
      return;
    }
    TeskKeyValue kv = cell(kind == 3 ? "" : qualifier, new byte[0]);
    kv.timestamp = ts;
    kv.deleteColumn = kind == 2;
    send(TableRows.put(type, row, new int[] {ids.get(family)}, new TeskKeyValue[][] {{kv}}),
        "delete of " + row);
  }

  static void delete(String row, int kind, String family, String qualifier, long ts) {
    delete(row, kind, family, qualifier, ts,
        kind == 4 ? PutConstants.TYPE_DELETE_ROW : PutConstants.TYPE_DELETE_CELLS);
  }

  static void deletes() {
    final byte cells = PutConstants.TYPE_DELETE_CELLS, rows = PutConstants.TYPE_DELETE_ROW;
    Object[][] cases = {
        // name, kind, family, qualifier, time, put kind, cells left (five
        // versions)
        {"a column's latest version", 2, "f", "a", LATEST, cells,
            "f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1"},
        {"a column's versions up to a time", 1, "f", "a", 200L, cells,
            "f:a@300=a3 f:b@100=b1 g:c@100=c1"},
        {"a column's every version", 1, "f", "a", LATEST, cells, "f:b@100=b1 g:c@100=c1"},
        {"one exact version", 2, "f", "a", 200L, cells,
            "f:a@300=a3 f:a@100=a1 f:b@100=b1 g:c@100=c1"},
        {"a family", 3, "f", null, LATEST, cells, "g:c@100=c1"},
        {"a family's versions up to a time", 3, "f", null, 200L, cells, "f:a@300=a3 g:c@100=c1"},
        {"a row", 4, null, null, LATEST, rows, ""},
        {"a row up to a time", 4, null, null, 150L, rows, "f:a@300=a3 f:a@200=a2"},
        // The asynchronous and buffered kinds encode their cells apart.
        {"a column up to a time, asynchronous", 1, "f", "a", 200L,
            PutConstants.TYPE_DELETE_COLUMNS_ASYNC, "f:a@300=a3 f:b@100=b1 g:c@100=c1"},
        {"a family, asynchronous", 3, "g", null, LATEST, PutConstants.TYPE_DELETE_COLUMNS_ASYNC,
            "f:a@300=a3 f:a@200=a2 f:a@100=a1 f:b@100=b1"},
        {"one exact version, asynchronous", 2, "f", "a", 100L,
            PutConstants.TYPE_DELETE_VERSIONS_ASYNC, "f:a@300=a3 f:a@200=a2 f:b@100=b1 g:c@100=c1"},
        {"one exact version, buffered", 2, "f", "a", 300L, PutConstants.TYPE_DELETE_CELLS_BUFFERED,
            "f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1"},
        {"a row up to a time, asynchronous", 4, null, null, 100L,
            PutConstants.TYPE_DELETE_ROW_ASYNC, "f:a@300=a3 f:a@200=a2"},
        {"a row, buffered", 4, null, null, LATEST, PutConstants.TYPE_DELETE_ROW_BUFFERED, ""},
    };
    for (int i = 0; i < cases.length; ++i) {
      Object[] c = cases[i];
      String row = String.format("d%02d", i);
      fill(row);
      delete(row, (Integer) c[1], (String) c[2], (String) c[3], (Long) c[4], (Byte) c[5]);
      expect((String) c[0], (String) c[6], get(row, all().versions(5)));
      expect("from C: " + c[0], (String) c[6], text.of(TableHooks.cCells(path, bytes(row), 5)));
    }
    // A delete covers only the cells written before it: later puts of its
    // time or older read back, beside the versions it left.
    put("d01", "f", "a", "old again", 150);
    expect("a put after a column delete, older than it",
        "f:a@300=a3 f:a@150=old again f:b@100=b1 g:c@100=c1", get("d01", all().versions(5)));
    put("d02", "f", "a", "after", 100);
    expect("a put after a column delete at the server's time",
        "f:a@100=after f:b@100=b1 g:c@100=c1", get("d02", all().versions(5)));
    put("d00", "f", "a", "old again", 150);
    expect("a put beside a version's delete",
        "f:a@200=a2 f:a@150=old again f:a@100=a1 f:b@100=b1 g:c@100=c1",
        get("d00", all().versions(5)));
    put("d06", "f", "a", "after the row delete", 50);
    expect("a put after a row delete, older than it", "f:a@50=after the row delete",
        get("d06", all().versions(5)));
    // A put the delete covers, written before it and again after it.
    fill("d20");
    put("d20", "f", "a", "covered", 150);
    delete("d20", 1, "f", "a", 200L);
    expect("a put before the delete that covers it", "f:a@300=a3 f:b@100=b1 g:c@100=c1",
        get("d20", all().versions(5)));
    put("d20", "f", "a", "after the delete", 150);
    expect("a put after the delete, older than it",
        "f:a@300=a3 f:a@150=after the delete f:b@100=b1 g:c@100=c1",
        get("d20", all().versions(5)));
    put("d07", "f", "b", "newer", 400);
    expect("a put newer than a row delete", "f:a@300=a3 f:a@200=a2 f:b@400=newer",
        get("d07", all().versions(5)));
  }

  static void appendsAndIncrements() {
    // Each append writes a new version, the column's newest, at the
    // server's time (just after the newest within one millisecond).
    put("m1", "f", "a", "x", 100);
    String[][] appends = {{"yz", "xyz", "f:a@now=xyz f:a@100=x"},
        {"!", "xyz!", "f:a@now=xyz! f:a@now=xyz f:a@100=x"}};
    for (String[] step : appends) {
      TeskKeyValue tail = cell("a", bytes(step[0]));
      TeskPut append = TableRows.put(PutConstants.TYPE_PUT_ROW, "m1", new int[] {ids.get("f")},
          new TeskKeyValue[][] {{tail}});
      Check.equal(0, TeskTableTools.AppendRPC(client, table, append, true, true, null),
          "append of " + step[0]);
      expect("the new value of appending " + step[0], step[1], CellText.shown(tail.value));
      expect("cells after appending " + step[0], step[2],
          get("m1", all().versions(3)));
    }

    long[][] steps = {{5, 5}, {-7, -2}};
    for (long[] step : steps) {
      TeskIncrement inc = new TeskIncrement();
      inc.key = bytes("m2");
      inc.rowConstraint = TableRows.families(ids.get("f"));
      inc.rowConstraint.columnsPerFamily = new int[] {1};
      inc.rowConstraint.columns = new byte[][] {bytes("n")};
      inc.rowConstraint.numColumns = 1;
      inc.deltas = new long[] {step[0]};
      Check.equal(0, TeskTableTools.IncrementRPC(client, table, inc, true, null),
          "increment by " + step[0]);
      expect("the new value of incrementing by " + step[0], Long.toString(step[1]),
          inc.newValues == null ? "none" : Long.toString(inc.newValues[0]));
      expect("an incremented cell by " + step[0],
          "f:n@now=" + String.format("0x%016x", step[1]), get("m2", all()));
    }
  }

  static TeskPut cellPut(byte type, String row, String qualifier, String value, long ts) {
    TeskKeyValue kv = cell(qualifier, bytes(value));
    kv.timestamp = ts;
    return TableRows.put(type, row, new int[] {ids.get("f")}, new TeskKeyValue[][] {{kv}});
  }

  static TeskPut rowDelete(String row) {
    return TableRows.put(PutConstants.TYPE_DELETE_ROW, row, new int[0], new TeskKeyValue[0][]);
  }

  // Check-and-put and check-and-delete of row "cap": without a compare
  // operation the mutation applies while the row has no live cell in the
  // checked column, with EQUAL while it has one (a delete marker is not a
  // cell).
  static void checkAndPut() {
    final byte put = PutConstants.TYPE_PUT_ROW, cells = PutConstants.TYPE_DELETE_CELLS;
    Object[][] rounds = {
        // name, checked column of f, compare operation (-1: none), mutation,
        // applied, cells after
        {"a put while absent", "w", -1, cellPut(put, "cap", "w", "first", 500), 1,
            "f:w@500=first"},
        {"a put while present", "w", -1, cellPut(put, "cap", "w", "second", 550), 0,
            "f:w@500=first"},
        {"an EQUAL put while present", "w", 2, cellPut(put, "cap", "w", "equal", 600), 1,
            "f:w@600=equal f:w@500=first"},
        {"an EQUAL put while absent", "x", 2, cellPut(put, "cap", "v", "never", 600), 0,
            "f:w@600=equal f:w@500=first"},
        {"an EQUAL column delete while present", "w", 2, cellPut(cells, "cap", "w", "", 600),
            1, ""},
        {"a put once the column is deleted", "w", -1, cellPut(put, "cap", "w", "again", 900), 1,
            "f:w@900=again"},
        {"an EQUAL row delete while absent", "x", 2, rowDelete("cap"), 0, "f:w@900=again"},
        {"a row delete while absent", "x", -1, rowDelete("cap"), 1, ""},
    };
    for (Object[] round : rounds) {
      String name = (String) round[0];
      int code = (Integer) round[2];
      TeskPut mutation = (TeskPut) round[3];
      Check.equal(0, TeskTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap"), code >= 0,
          Math.max(code, 0), bytes("f"), bytes((String) round[1]), mutation, true, null), name);
      expect("applied: " + name, round[4].toString(), Integer.toString(mutation.status));
      expect("cells after " + name, (String) round[5], get("cap", all().versions(5)));
    }
  }

  // One row from three writers: the bulk loader (f:a@100, g:c@100), a Java
  // put (f:a@200, f:b@300) and a C put (f:a@250, g:c@50). Read through
  // Java and through C, the row holds all of them by column and version.
  static void bulkJavaAndCMerge() throws Exception {
    openTable(BULK_PATH);
    TableHooks.setBulkLoad(BULK_PATH, true);
    long loader = TeskTableTools.GetBulkLoader(client, table, bytes("uuid-merge"), null);
    Check.isTrue(loader != 0, "loader made");
    TeskKeyValue a = cell("a", bytes("loaded a")), c = cell("c", bytes("loaded c"));
    a.timestamp = 100;
    c.timestamp = 100;
    TeskPut loaded = TableRows.put(PutConstants.TYPE_PUT_ROW, "m", new int[] {ids.get("f"),
        ids.get("g")}, new TeskKeyValue[][] {{a}, {c}});
    Check.equal(0, TeskTableTools.BulkLoaderAppend(client, table, loader, new Object[] {loaded},
        null), "row loaded");
    Check.equal(0, TeskTableTools.BulkLoaderClose(client, table, loader), "load finished");
    put("m", "f", "a", "java a", 200);
    put("m", "f", "b", "java b", 300);
    Check.equal(0, TableHooks.cPutAt(BULK_PATH, bytes("m"), "f", bytes("a"), bytes("c a"), 250),
        "C put of f:a");
    Check.equal(0, TableHooks.cPutAt(BULK_PATH, bytes("m"), "g", bytes("c"), bytes("c c"), 50),
        "C put of g:c");
    String merged = "f:a@250=c a f:a@200=java a f:a@100=loaded a f:b@300=java b "
        + "g:c@100=loaded c g:c@50=c c";
    expect("merged, through Java", merged, get("m", all().versions(5)));
    expect("merged, through C", merged, text.of(TableHooks.cCells(BULK_PATH, bytes("m"), 5)));
    expect("the newest of each column, through Java",
        "f:a@250=c a f:b@300=java b g:c@100=loaded c", get("m", all()));
    expect("the newest of each column, through C", "f:a@250=c a f:b@300=java b g:c@100=loaded c",
        text.of(TableHooks.cCells(BULK_PATH, bytes("m"), 0)));
    TableHooks.closeTable(client, table);
  }
}
