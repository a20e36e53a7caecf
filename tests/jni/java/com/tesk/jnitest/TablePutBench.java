package com.tesk.jnitest;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskConstants.PutConstants;
import com.tesk.fs.jni.TeskKeyValue;
import com.tesk.fs.jni.TeskPut;
import com.tesk.fs.jni.TeskTableTools;

// Run by hand (not a test): Java puts through PutOrDeleteRPC beside C puts
// through hb_* of the same rows in the same run, against the simulated
// table server. One put per call, each written before the next, then the
// Java rows in batches of 100.
//   python3 tests/jni/run_jvm.py --java java --classpath <classes> \
//       --library build/src/libTeskClient.so --hooks build/tests/jni/libtesk_jni_hooks.so \
//       --cluster build/tests/jni/tesk_jni_cluster --protos proto com.tesk.jnitest.TablePutBench
public final class TablePutBench {
  public static void main(String[] args) throws Exception {
    final int rows = args.length > 0 ? Integer.parseInt(args[0]) : 5000;
    final int valueSize = 100;
    TeskClient tc = new TeskClient();
    long client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, TableHooks.makeTable(client, "/bench_puts", new String[] {"cf"}, null, false),
        "table made");
    long table = TableHooks.openTable(client, "/bench_puts");
    int cf = TeskTableTools.GetColumnFamilyId(client, table, "cf", new ResultHolder());
    byte[] value = new byte[valueSize];
    // Warm both roads before timing.
    TableHooks.cPutRows("/bench_puts", 200, valueSize);
    put(client, table, cf, value, 0, 200, 1);

    long cNanos = TableHooks.cPutRows("/bench_puts", rows, valueSize);
    long start = System.nanoTime();
    put(client, table, cf, value, 0, rows, 1);
    long javaNanos = System.nanoTime() - start;
    start = System.nanoTime();
    put(client, table, cf, value, rows, rows, 100);
    long batchedNanos = System.nanoTime() - start;

    System.out.printf("rows=%d value=%dB%n", rows, valueSize);
    System.out.printf("C puts (hb_*, one at a time):   %.0f rows/s%n", rows * 1e9 / cNanos);
    System.out.printf("Java puts (natives, one a call): %.0f rows/s, %.2fx the C rate%n",
        rows * 1e9 / javaNanos, (double) cNanos / javaNanos);
    System.out.printf("Java puts (natives, 100 a call): %.0f rows/s, %.2fx the C rate%n",
        rows * 1e9 / batchedNanos, (double) cNanos / batchedNanos);
    TableHooks.closeTable(client, table);
    tc.CloseClient(client);
    TestHooks.stopCluster();
  }

  static void put(long client, long table, int cf, byte[] value, int first, int count,
                  int perCall) {
    for (int i = 0; i < count; i += perCall) {
      int n = Math.min(perCall, count - i);
      TeskPut[] puts = new TeskPut[n];
      for (int j = 0; j < n; ++j) {
        TeskKeyValue kv = TableRows.cell("q", value);
        puts[j] = TableRows.put(PutConstants.TYPE_PUT_ROW, "j" + (first + i + j),
            new int[] {cf}, new TeskKeyValue[][] {{kv}});
      }
      Check.equal(0, TeskTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null),
          "put");
    }
  }
}
