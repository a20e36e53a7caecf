package com.tesk.jnitest;

import static com.tesk.jnitest.JsonDocs.REPLACED;
import static com.tesk.jnitest.JsonDocs.UPDATED;
import static com.tesk.jnitest.JsonDocs.WRITTEN;
import static com.tesk.jnitest.JsonDocs.deleted;
import static com.tesk.jnitest.JsonDocs.document;
import static com.tesk.jnitest.JsonDocs.map;
import static com.tesk.jnitest.JsonDocs.number;
import static com.tesk.jnitest.JsonDocs.text;
import static com.tesk.jnitest.TableRows.bytes;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskGet;
import com.tesk.fs.jni.TeskIncrement;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskRowConstraint;
import com.tesk.fs.jni.TeskTableTools;
import com.tesk.fs.jni.TeskUpdateAndGetResult;
import java.nio.ByteBuffer;

// JSON tables through the table natives: documents the Java side encoded
// (JsonDocs) reach the server as the buffers held them and are read back
// as the server applied them, field operations and all; conditional
// updates, encoded put buffers and projections as the table server
// receives them.
public final class TableJsonNativesTest {
  static final TeskClient tc = new TeskClient();
  static long client;
  static long json;
  static long binaryTable;
  static int fa;
  static int fb;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, TableHooks.makeTable(client, "/jt_json", new String[] {"a", "b"}, null, true),
        "JSON table made");
    Check.equal(0, TableHooks.makeTable(client, "/jt_bin", new String[] {"a"}, null, false),
        "binary table made");
    json = TableHooks.openTable(client, "/jt_json");
    binaryTable = TableHooks.openTable(client, "/jt_bin");
    ResultHolder r = new ResultHolder();
    fa = TeskTableTools.GetColumnFamilyId(client, json, "a", r);
    fb = TeskTableTools.GetColumnFamilyId(client, json, "b", r);
    Check.isTrue(fa != 0 && fb != 0, "family ids");

    conditionalUpdates();
    fieldOperations();
    refusedUpdates();
    answersOfFailedConditions();
    encodedPuts();
    projections();

    TableHooks.closeTable(client, json);
    TableHooks.closeTable(client, binaryTable);
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableJsonNativesTest");
  }

  // A heap buffer whose data sits between position 2 and limit 2 + n.
  static ByteBuffer heap(byte[] data) {
    ByteBuffer b = ByteBuffer.allocate(data.length + 4);
    b.position(2);
    b.put(data);
    b.limit(2 + data.length);
    b.position(2);
    return b;
  }

  static ByteBuffer direct(byte[] data) {
    ByteBuffer b = ByteBuffer.allocateDirect(data.length);
    b.put(data);
    return b;
  }

  // The families and bytes of a row read back through GetRPC.
  static TeskGet read(long table, String key) {
    TeskGet g = TableRows.get(key);
    Check.equal(0, TeskTableTools.GetRPC(client, table, new Object[] {g}, true, false, null),
        "get " + key);
    TeskTableTools.FreeArena(client, table, g.arenaAddr);
    return g;
  }

  static void conditionalUpdates() throws Exception {
    byte[] doc = document(REPLACED, number("k", 1), text("s", "heap"));
    TeskUpdateAndGetResult out = new TeskUpdateAndGetResult();
    Check.equal(0, TeskTableTools.UpdateRecordRPC(client, json, heap(bytes("k1")),
        new ByteBuffer[] {heap(doc), null}, new int[] {fa, fb}, null, true, out, null),
        "update record");
    Check.equal(0, out.status, "outcome status");
    Check.equal(1, out.numSuccess, "rows applied");
    TeskGet g = read(json, "k1");
    Check.equal(new int[] {fa}, g.result.cfIds, "only the record's family");
    Check.equal("{k:1,s:\"heap\"}", JsonDocs.text(g.result.bufBytes),
        "the record as the heap buffer held it");

    byte[] doc2 = document(REPLACED, text("s", "direct"));
    TeskUpdateAndGetResult mutated = new TeskUpdateAndGetResult();
    Check.equal(0, TeskTableTools.CheckAndMutateRPC(client, json, direct(bytes("k2")),
        new ByteBuffer[] {direct(doc2)}, new int[] {fb}, null,
        direct(TableHooks.rowAbsentCondition(false)), false, mutated, null), "check and mutate with direct buffers");
    Check.equal("{s:\"direct\"}", JsonDocs.text(read(json, "k2").result.bufBytes),
        "direct record");

    TeskUpdateAndGetResult deleted = new TeskUpdateAndGetResult();
    Check.equal(0, TeskTableTools.CheckAndReplaceOrDeleteRPC(client, json, heap(bytes("k2")),
        null, new int[] {fb}, null, heap(TableHooks.rowAbsentCondition(true)), false, true, deleted,
        null), "delete");
    Check.equal(new int[0], read(json, "k2").result.cfIds, "the document is gone");
  }

  // The family's document as read back.
  static String family(String key, int family) {
    TeskGet g = read(json, key);
    for (int i = 0; i < g.result.cfIds.length; ++i) {
      if (g.result.cfIds[i] != family) continue;
      int end = i + 1 < g.result.cfIds.length ? g.result.familyOffsets[i + 1]
                                                : g.result.bufBytes.length;
      return JsonDocs.text(g.result.bufBytes, g.result.familyOffsets[i], end);
    }
    return "-";
  }

  // Each field operation a document can carry, sent as a mutation of
  // family a: the document read back after each.
  static void fieldOperations() throws Exception {
    Object[][] steps = {
        {"insert", document(REPLACED, text("name", "d"),
             map("a", WRITTEN, number("b", 1), text("c", "s")), number("n", 7)),
         "{a:{b:1,c:\"s\"},n:7,name:\"d\"}"},
        {"set", document(WRITTEN, map("a", WRITTEN, number("b", 2))),
         "{a:{b:2,c:\"s\"},n:7,name:\"d\"}"},
        {"delete a field", document(UPDATED, map("a", UPDATED, deleted("c"))),
         "{a:{b:2},n:7,name:\"d\"}"},
        {"merge into a map", document(UPDATED, map("a", UPDATED, number("y", 5))),
         "{a:{b:2,y:5},n:7,name:\"d\"}"},
        {"replace a map", document(UPDATED, map("a", REPLACED, number("z", 6))),
         "{a:{z:6},n:7,name:\"d\"}"},
        {"set another type", document(UPDATED, text("n", "seven")),
         "{a:{z:6},n:\"seven\",name:\"d\"}"},
        {"delete a map", document(UPDATED, deleted("a")), "{n:\"seven\",name:\"d\"}"},
        {"replace the document", document(REPLACED, number("only", 1)), "{only:1}"},
    };
    for (Object[] step : steps) {
      TeskUpdateAndGetResult out = new TeskUpdateAndGetResult();
      Check.equal(0, TeskTableTools.UpdateRecordRPC(client, json, heap(bytes("f1")),
          new ByteBuffer[] {heap((byte[]) step[1])}, new int[] {fa}, null, true, out, null),
          (String) step[0]);
      Check.equal(1, out.numSuccess, step[0] + " applied");
      Check.equal((String) step[2], family("f1", fa), step[0] + " read back");
    }
    // A put of the same row and family merges with what is stored.
    Check.equal(0, put(encoded("f1", new int[] {fa}, new ByteBuffer[] {heap(document(WRITTEN,
        number("put", 2)))})), "a put of a field");
    Check.equal("{only:1,put:2}", family("f1", fa), "the put merged");
    // A mutation whose condition fails changes nothing.
    TeskUpdateAndGetResult out = new TeskUpdateAndGetResult();
    Check.equal(0, TeskTableTools.CheckAndMutateRPC(client, json, heap(bytes("f1")),
        new ByteBuffer[] {heap(document(REPLACED, number("x", 1), number("y", 2)))},
        new int[] {fb}, null, heap(TableHooks.rowAbsentCondition(false)), false, out, null),
        "check and mutate of a row that is there");
    Check.equal(0, out.numSuccess, "the row is there: nothing applied");
    Check.equal("-", family("f1", fb), "family b untouched");
  }

  static void refusedUpdates() {
    TeskUpdateAndGetResult out = new TeskUpdateAndGetResult();
    ByteBuffer[] one = {heap(bytes("d"))};
    Check.equal(-130, TeskTableTools.UpdateRecordRPC(client, binaryTable, heap(bytes("k")), one,
        new int[] {1}, null, false, out, null), "binary table");
    Check.equal(-22, TeskTableTools.CheckAndReplaceOrDeleteRPC(client, json, heap(bytes("k")),
        null, new int[] {fa}, null, null, false, false, out, null), "no records, no delete");
    Check.equal(-22, TeskTableTools.UpdateRecordRPC(client, json, ByteBuffer.allocate(0), one,
        new int[] {fa}, null, false, out, null), "empty heap key");
    Check.equal(-22, TeskTableTools.CheckAndMutateRPC(client, json, ByteBuffer.allocateDirect(0),
        new ByteBuffer[] {direct(bytes("d"))}, new int[] {fa}, null, null, false, out, null),
        "direct key of capacity 0");
    Check.equal(-22, TeskTableTools.UpdateRecordRPC(client, json, heap(bytes("k")), one,
        new int[] {fa, fb}, null, false, out, null), "records and family ids differ");
    Check.equal(-22, TeskTableTools.UpdateRecordRPC(client, json, heap(bytes("k")),
        new ByteBuffer[] {ByteBuffer.allocate(0)}, new int[] {fa}, null, false, out, null),
        "empty heap record");
    Check.equal(-22, TeskTableTools.UpdateRecordRPC(client, 0, heap(bytes("k")), one,
        new int[] {fa}, null, false, out, null), "no table");
    TeskIncrement inc = new TeskIncrement();
    inc.key = bytes("k");
    inc.deltas = new long[] {1};
    Check.equal(-130, TeskTableTools.IncrementRPC(client, json, inc, false, null),
        "increment on JSON");
    TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, "k", new int[0], new TeskKeyValue[0][]);
    Check.equal(-130, TeskTableTools.CheckAndPutOrDeleteRPC(client, json, bytes("k"), false, 0,
        null, null, p, false, null), "check-and-put on JSON");
  }

  // A row whose condition did not hold and whose row status is not 0 is no
  // answer: 11 asks again, 34 looks the tablet up again and asks again, any
  // other status is the outcome. Each case lists the scripted answers
  // (status, condition code, row status), the result, the requests sent and
  // the tablet lookups made.
  static void answersOfFailedConditions() throws Exception {
    Object[][] cases = {
        {"condition failed", new int[] {0, 1, 0}, 0, 1, 0},
        {"condition failed, asked again", new int[] {0, 1, 11, 0, 0, 0}, 0, 2, 0},
        {"condition failed, access refused", new int[] {0, 1, 13}, 13, 1, 0},
        {"condition failed, out of range", new int[] {0, 1, 34, 0, 0, 0}, 0, 2, 1},
    };
    for (Object[] c : cases) {
      Sim.call("update-answers", (int[]) c[1]);
      int sent = FileHooks.requests(35, 9);
      int lookups = FileHooks.requests(35, 21);
      TeskUpdateAndGetResult out = new TeskUpdateAndGetResult();
      Check.equal((int) c[2], TeskTableTools.CheckAndMutateRPC(client, json, heap(bytes("fc")),
          new ByteBuffer[] {heap(document(REPLACED, number("x", 1)))}, new int[] {fa}, null,
          heap(TableHooks.rowAbsentCondition(false)), false, out, null), (String) c[0]);
      Check.equal((int) c[2], out.status, c[0] + ": the outcome's status");
      Check.equal((int) c[3], FileHooks.requests(35, 9) - sent, c[0] + ": requests");
      Check.equal((int) c[4], FileHooks.requests(35, 21) - lookups, c[0] + ": tablet lookups");
    }
    Check.equal("-", family("fc", fa), "nothing written");
  }

  static TeskPut encoded(String key, int[] families, ByteBuffer[] buffers) {
    TeskPut p = TableRows.put(PutConstants.TYPE_PUT_ROW, key, families,
        new TeskKeyValue[families.length][0]);
    p.isEncoded = true;
    p.encBuffers = buffers;
    p.encPositions = new int[buffers.length];
    p.encLimits = new int[buffers.length];
    for (int i = 0; i < buffers.length; ++i) {
      if (buffers[i] == null) continue;
      p.encPositions[i] = buffers[i].position();
      p.encLimits[i] = buffers[i].limit();
    }
    p.numCells = families.length;
    return p;
  }

  static int put(TeskPut p) {
    return TeskTableTools.PutOrDeleteRPC(client, json, new Object[] {p}, true, true, false, null);
  }

  static void encodedPuts() {
    byte[] docA = document(REPLACED, number("a", 3)), docB = document(REPLACED, text("b", "x"));
    Check.equal(0, put(encoded("p1", new int[] {fa, fb}, new ByteBuffer[] {heap(docA),
        heap(docB)})), "encoded put");
    TeskGet g = read(json, "p1");
    Check.equal(new int[] {fa, fb}, g.result.cfIds, "both families");
    int[] at = g.result.familyOffsets;
    Check.equal(0, at[0], "offsets from 0");
    Check.equal("{a:3}", JsonDocs.text(g.result.bufBytes, 0, at[1]),
        "the first buffer's bytes between position and limit");
    Check.equal("{b:\"x\"}", JsonDocs.text(g.result.bufBytes, at[1], g.result.bufBytes.length),
        "the second's");

    // An empty buffer sends nothing for its family: b keeps its document.
    ByteBuffer empty = heap(bytes("zz"));
    empty.position(empty.limit());
    Check.equal(0, put(encoded("p1", new int[] {fa, fb}, new ByteBuffer[] {heap(docB), empty})),
        "put with an empty buffer");
    Check.equal(new int[] {fa, fb}, read(json, "p1").result.cfIds, "b untouched");
    // A null buffer deletes its family.
    Check.equal(0, put(encoded("p1", new int[] {fb}, new ByteBuffer[] {null})), "family delete");
    Check.equal(new int[] {fa}, read(json, "p1").result.cfIds, "b deleted");
    // A family slot beyond the buffers sends nothing for that family; the
    // row goes out with the others.
    Check.equal(0, put(encoded("p2", new int[] {fa, fb}, new ByteBuffer[] {heap(docA)})),
        "family beyond the buffers");
    TeskGet p2 = read(json, "p2");
    Check.equal(new int[] {fa}, p2.result.cfIds, "only the family with a buffer");
    Check.equal("{a:3}", JsonDocs.text(p2.result.bufBytes, 0, p2.result.bufBytes.length),
        "its bytes");
  }

  static void projections() throws Exception {
    TeskGet g = TableRows.get("p1");
    TeskRowConstraint rc = g.rowConstraint;
    rc.families = new int[] {fa, fb};
    rc.numFamilies = 2;
    rc.columnsPerFamily = new int[] {4, 0};
    rc.columns = new byte[][] {bytes("a.b"), bytes("a"), bytes("a.b.c"), bytes("c")};
    rc.numColumns = 4;
    rc.readAllCfs = true;
    rc.componentsOrdinalProjected = new int[] {7, 9, 11};
    rc.numComponentsOrdinalProjected = 2;
    rc.minStamp = Long.MIN_VALUE;
    Check.equal(0, TeskTableTools.GetRPC(client, json, new Object[] {g}, false, false, null),
        "JSON projection");
    TeskTableTools.FreeArena(client, json, g.arenaAddr);
    Check.equal("minstamp: -9223372036854775808 maxversions: 1 families { familyid: " + fa
        + " qualifiers: \"a\" qualifiers: \"c\" } families { familyid: " + fb
        + " } readallcfs: true idonlyprojection: false componentsordinalprojected: 7 "
        + "componentsordinalprojected: 9 readallcomponents: false",
        TableHooks.lastGetConstraint(),
        "paths sorted, covered ones dropped");

    TeskGet b = TableRows.get("x");
    b.rowConstraint.families = new int[] {1};
    b.rowConstraint.numFamilies = 1;
    b.rowConstraint.columnsPerFamily = new int[] {2};
    b.rowConstraint.columns = new byte[][] {bytes("q2"), bytes("q1")};
    b.rowConstraint.numColumns = 2;
    b.rowConstraint.readAllCfs = true;
    b.rowConstraint.getDeletes = true;
    b.rowConstraint.maxStamp = 77;
    b.rowConstraint.maxVersions = 3;
    Check.equal(0, TeskTableTools.GetRPC(client, binaryTable, new Object[] {b}, false, false,
        null), "binary projection");
    TeskTableTools.FreeArena(client, binaryTable, b.arenaAddr);
    Check.equal("maxstamp: 77 maxversions: 3 families { familyid: 1 qualifiers: \"q2\" "
        + "qualifiers: \"q1\" } getdeletes: true",
        TableHooks.lastGetConstraint(),
        "binary tables send columns in order, no JSON fields");
  }
}
