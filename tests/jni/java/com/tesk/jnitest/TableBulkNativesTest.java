package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.binary;
import static com.tesk.jnitest.TableRows.bytes;
import static com.tesk.jnitest.TableRows.cell;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskEncodedRow;
import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskTableTools;
import java.nio.ByteBuffer;
import java.util.Arrays;

// The bulk-load natives of TeskTableTools against the simulated cluster:
// rows written as Java puts over three tablets come back byte for byte
// through a C scan; pre-encoded rows of a JSON table land as the records
// Java gave (a null record as the family-delete document); the natives'
// own refusals; a load whose tablet's container is lost before its import
// (the location server's answer comes back negated); and a batch that
// answers its first failure.
public final class TableBulkNativesTest {
  static final TeskClient tc = new TeskClient();
  static final String PATH = "/jt_bulk";
  static final String JSON_PATH = "/jt_bulk_json";
  static long client;
  static int cf;
  static int cg;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    putsReadBackFromC();
    refusals();
    containerLostBeforeTheImport();
    encodedRowsOfAJsonTable();
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableBulkNativesTest");
  }

  // A full-mode table of families cf and cg over three tablets.
  static long bulkTable(String path, boolean json, String... splits) {
    return bulkTable(path, json, 0, splits);
  }

  // The same with its first tablet in container `cid` (0: the table's own).
  static long bulkTable(String path, boolean json, int cid, String... splits) {
    byte[][] keys = new byte[splits.length][];
    for (int i = 0; i < splits.length; ++i) keys[i] = bytes(splits[i]);
    Check.equal(0, TableHooks.makeTable(client, path, new String[] {"cf", "cg"}, keys, json),
        "table " + path + " made");
    if (cid != 0) {
      Sim.call("add-container", cid);
      Sim.call("move-tablet", path, key(0), cid);
    }
    long table = TableHooks.openTable(client, path);
    Check.isTrue(table != 0, "table " + path + " opened");
    TableHooks.setBulkLoad(path, true);
    ResultHolder r = new ResultHolder();
    cf = TeskTableTools.GetColumnFamilyId(client, table, "cf", r);
    cg = TeskTableTools.GetColumnFamilyId(client, table, "cg", r);
    return table;
  }

  static String key(int i) {
    return String.format("k%04d", i);
  }

  static byte[] value(int i) {
    // One row's value outgrows the natives' first 64 KiB scratch buffer.
    return binary(i, i == 300 ? 100_000 : 20 + i % 50);
  }

  static TeskPut row(int i) {
    return TableRows.put(PutConstants.TYPE_PUT_ROW, key(i), new int[] {cf, cg},
        new TeskKeyValue[][] {{TableRows.serializedCell("q", value(i))},
            {cell("w", binary(i + 1, 9)), cell("x", new byte[0])}});
  }

  static void putsReadBackFromC() {
    long table = bulkTable(PATH, false, key(200), key(400));
    long loader = TeskTableTools.GetBulkLoader(client, table, bytes("uuid-1"), null);
    Check.isTrue(loader != 0, "loader made");
    final int rows = 600;
    for (int start = 0; start < rows; start += 50) {
      TeskPut[] batch = new TeskPut[50];
      for (int i = 0; i < batch.length; ++i) batch[i] = row(start + i);
      Check.equal(0, TeskTableTools.BulkLoaderAppend(client, table, loader, batch, null),
          "rows from " + start);
    }
    Check.equal(0, TeskTableTools.BulkLoaderClose(client, table, loader), "load finished");
    Check.equal(22, TeskTableTools.BulkLoaderClose(client, table, loader), "a closed loader");

    byte[][] cells = TableHooks.cScan(PATH);
    Check.isTrue(cells != null, "scanned from C");
    Check.equal(rows * 3 * 4, cells.length, "three cells a row");
    for (int i = 0; i < rows; ++i) {
      int at = i * 12;
      String where = key(i);
      Check.equal(bytes(key(i)), cells[at], where + " key");
      Check.equal(bytes("cf"), cells[at + 1], where + " family");
      Check.equal(bytes("q"), cells[at + 2], where + " qualifier");
      Check.equal(value(i), cells[at + 3], where + " value of cf");
      Check.equal(bytes("w"), cells[at + 6], where + " qualifier w");
      Check.equal(binary(i + 1, 9), cells[at + 7], where + " value of w");
      Check.equal(new byte[0], cells[at + 11], where + " empty value of x");
    }
    TableHooks.closeTable(client, table);
  }

  static void refusals() {
    long table = bulkTable("/jt_bulk_refused", false);
    Check.equal(0L, TeskTableTools.GetBulkLoader(client, 0, null, null), "no table");
    Check.equal(0L, TeskTableTools.GetBulkLoader(client, 0x5150L, null, null), "forged table");
    long loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    Check.isTrue(loader != 0, "loader without a table UUID");
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, 0, new Object[] {row(0)}, null),
        "loader 0");
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader + 8,
        new Object[] {row(0)}, null), "forged loader");
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, 0, loader, new Object[] {row(0)},
        null), "no table to append to");
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader, new Object[0], null),
        "no rows");
    // A null element: the rows before it are appended.
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader,
        new Object[] {row(1), row(2), null, row(3)}, null), "null element at 2");
    // Sizes that wrap in 32 bits are still too large.
    TeskPut huge = row(4);
    huge.rowTotalBytes = (1L << 32) + 100;
    Check.equal(7, TeskTableTools.BulkLoaderAppend(client, table, loader, new Object[] {huge},
        null), "row larger than 2 GiB");
    // More families than a row's family index holds.
    int[] many = new int[65];
    TeskKeyValue[][] cells = new TeskKeyValue[65][];
    for (int f = 0; f < many.length; ++f) {
      many[f] = cf;
      cells[f] = new TeskKeyValue[] {cell("q" + f, binary(f, 3))};
    }
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader, new Object[] {
        TableRows.put(PutConstants.TYPE_PUT_ROW, key(5), many, cells)}, null), "65 families");
    Check.equal(-22, TeskTableTools.BulkLoaderClose(client, 0, loader), "close without a table");
    Check.equal(0, TeskTableTools.BulkLoaderClose(client, table, loader), "refused rows only");
    byte[][] stored = TableHooks.cScan("/jt_bulk_refused");
    Check.equal(2 * 3 * 4, stored.length, "rows 1 and 2 loaded");
    Check.equal(bytes(key(1)), stored[0], "row 1");
    Check.equal(bytes(key(2)), stored[12], "row 2");

    // Rows out of order fail the load: the append says so, and so does the
    // close.
    loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader,
        new Object[] {row(9), row(8)}, null), "rows out of order");
    Check.equal(22, TeskTableTools.BulkLoaderClose(client, table, loader), "the load's error");

    // A spill file the cluster does not make fails the load; the lines name
    // the error in the client's own words.
    loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    Check.equal(0, TeskTableTools.BulkLoaderAppend(client, table, loader,
        new Object[] {row(10)}, null), "a row for a spill without a file");
    FileHooks.failNext(28, 44, 136, 1);
    TestHooks.startCapture(2);
    int closed = TeskTableTools.BulkLoaderClose(client, table, loader);
    String trace = TestHooks.endCapture();
    Check.equal(136, closed, "the create's error");
    for (String line : new String[] {
        "Failed to create dangling spill with error Path has symlinks to another cluster(136)",
        "Failed to write spillfile for table /jt_bulk_refused, with error Path has symlinks to "
            + "another cluster(136)"}) {
      Check.isTrue(trace.contains(line), "line: " + line + " in " + trace);
    }
    TableHooks.closeTable(client, table);
  }

  static int load(long table, int from, int count) {
    long loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    TeskPut[] batch = new TeskPut[count];
    for (int i = 0; i < count; ++i) batch[i] = row(from + i);
    Check.equal(0, TeskTableTools.BulkLoaderAppend(client, table, loader, batch, null),
        "rows from " + from);
    return TeskTableTools.BulkLoaderClose(client, table, loader);
  }

  // The tablet's container loses its servers after a first load: the server
  // the client still knows answers the import that the container left it
  // (19), the location server then names no server for it, and the load ends
  // with the lookup's error as the client gives it, negated.
  static void containerLostBeforeTheImport() {
    final String path = "/jt_bulk_lost";
    final int cid = 3210;
    long table = bulkTable(path, false, cid);
    Check.equal(0, load(table, 0, 5), "a load while the container is served");
    Sim.call("lose-container", cid);
    FileHooks.failNext(35, 106, 19, 1);
    int imports = FileHooks.requests(35, 106);
    Check.equal(-19, load(table, 5, 5), "a load after the container was lost");
    Check.equal(imports + 1, FileHooks.requests(35, 106), "one import sent");
    Sim.call("add-container", cid);  // served again: what the table holds reads back
    byte[][] stored = TableHooks.cScan(path);
    Check.isTrue(stored != null, "scanned from C");
    Check.equal(5 * 3 * 4, stored.length, "the first load's rows only");
    Check.equal(bytes(key(4)), stored[4 * 12], "row 4");
    TableHooks.closeTable(client, table);
  }

  static ByteBuffer heap(byte[] data) {
    // Junk around the record: only position to limit counts.
    ByteBuffer all = ByteBuffer.allocate(data.length + 7);
    all.position(3);
    all.put(data);
    all.position(3);
    all.limit(3 + data.length);
    return all.slice().position(0);
  }

  static ByteBuffer direct(byte[] data) {
    ByteBuffer buffer = ByteBuffer.allocateDirect(data.length);
    buffer.put(data);
    buffer.flip();
    return buffer;
  }

  static TeskEncodedRow encoded(String key, int[] families, ByteBuffer[] records) {
    return new TeskEncodedRow(bytes(key), families, records);
  }

  static void encodedRowsOfAJsonTable() {
    long table = bulkTable(JSON_PATH, true, "m");
    long loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    Check.equal(0, TeskTableTools.BulkLoaderAppendEncoded(client, table, loader, new Object[0]),
        "no rows");
    byte[] a = binary(1, 40), b = binary(2, 12), c = binary(3, 5);
    Check.equal(0, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader, new Object[] {
        encoded("a1", new int[] {cf, cg}, new ByteBuffer[] {heap(a), heap(b)}),
        encoded("n1", new int[] {cf, cg}, new ByteBuffer[] {null, heap(c)}),
        encoded("z1", new int[] {cg}, new ByteBuffer[] {heap(c)})}), "heap records");
    // The first record of a call decides the kind of all: direct ones are
    // read in place.
    Check.equal(0, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader, new Object[] {
        encoded("z2", new int[] {cf}, new ByteBuffer[] {direct(a)}),
        encoded("z3", new int[] {cg}, new ByteBuffer[] {direct(b)})}), "direct records");
    ByteBuffer empty = heap(b);
    empty.position(empty.limit());
    Check.equal(-22, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader, new Object[] {
        encoded("z4", new int[] {cf}, new ByteBuffer[] {empty})}), "empty heap record");
    Check.equal(22, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader,
        new Object[] {null}), "null row");
    TeskEncodedRow wide = encoded("z5", new int[65], new ByteBuffer[65]);
    Check.equal(22, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader,
        new Object[] {wide}), "65 families");
    TeskEncodedRow lying = encoded("z5", new int[] {cf}, new ByteBuffer[] {heap(a)});
    lying.nFamilies = 2;
    Check.equal(22, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader,
        new Object[] {lying}), "more families than ids and records");
    // Puts of a JSON table bring no cells to encode.
    Check.equal(22, TeskTableTools.BulkLoaderAppend(client, table, loader, new Object[] {
        TableRows.put(PutConstants.TYPE_PUT_ROW, "z6", new int[] {cf},
            new TeskKeyValue[][] {{cell("q", a)}})}, null), "a put of a JSON table");
    Check.equal(0, TeskTableTools.BulkLoaderClose(0, table, loader), "encoded load finished");

    Check.equal(a, TableHooks.storedFamily(JSON_PATH, bytes("a1"), cf), "a1 cf");
    Check.equal(b, TableHooks.storedFamily(JSON_PATH, bytes("a1"), cg), "a1 cg");
    Check.isTrue(TableHooks.storesFamilyDelete(JSON_PATH, bytes("n1"), cf),
        "a null record sends the family-delete document");
    Check.equal(c, TableHooks.storedFamily(JSON_PATH, bytes("z1"), cg), "z1 on the second tablet");
    Check.equal(a, TableHooks.storedFamily(JSON_PATH, bytes("z2"), cf), "direct record");
    Check.equal(b, TableHooks.storedFamily(JSON_PATH, bytes("z3"), cg), "second direct record");
    Check.equal(null, TableHooks.storedFamily(JSON_PATH, bytes("z4"), cf), "refused row");
    // The library reads a loaded row back like any other.
    TeskGet g = TableRows.get("a1");
    Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {g}, false, false, null),
        "get of a1");
    byte[] both = Arrays.copyOf(a, a.length + b.length);
    System.arraycopy(b, 0, both, a.length, b.length);
    Check.equal(both, g.result.bufBytes, "a1 through GetRPC");
    TeskTableTools.FreeArena(client, table, g.arenaAddr);

    // A batch whose second row fails still offers the third, and answers
    // the failure, not the last row's result.
    loader = TeskTableTools.GetBulkLoader(client, table, null, null);
    Check.equal(22, TeskTableTools.BulkLoaderAppendEncoded(0, table, loader, new Object[] {
        encoded("b5", new int[] {cf}, new ByteBuffer[] {heap(a)}),
        encoded("b3", new int[] {cf}, new ByteBuffer[] {heap(a)}),
        encoded("b9", new int[] {cf}, new ByteBuffer[] {heap(a)})}), "first failure answered");
    Check.equal(22, TeskTableTools.BulkLoaderClose(0, table, loader), "the load failed");
    Check.equal(null, TableHooks.storedFamily(JSON_PATH, bytes("b5"), cf), "nothing of it imported");
    TableHooks.closeTable(client, table);
  }
}
