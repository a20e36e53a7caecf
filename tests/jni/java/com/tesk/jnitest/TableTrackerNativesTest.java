package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.bytes;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskIndexSyncStateTracker;
import com.tesk.fs.jni.TeskTableTools;
import java.util.List;
import java.util.TreeSet;

// The index sync-state tracker natives against a table of three tablets
// whose replication the simulated server reports, on the library's own
// clock (a tracker checks its tablets at once, then 0.3 s, 0.6 s, ... up
// to 5 s apart): the ranges it checks, as the table server receives them,
// split and merge by tablet, an empty end key reaches the table's end, and
// the tracker is synced only when every tablet is.
public final class TableTrackerNativesTest {
  static final TeskClient tc = new TeskClient();
  static final String PATH = "/jt_track";
  static final String[] TABLET_KEYS = {"a", "h", "q"};  // one key in each tablet
  static final int TABLE_SERVER = 35;
  static final int REPL_TIME = 122;
  static long client;
  static long table;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, TableHooks.makeTable(client, PATH, new String[] {"cf"},
        new byte[][] {bytes("g"), bytes("p")}, false), "table made");
    table = TableHooks.openTable(client, PATH);
    Check.isTrue(table != 0, "table opened");

    emptyEndKeyTracksEveryTablet();
    rangesSplitAndMergeByTablet();
    refusals();

    TableHooks.closeTable(client, table);
    tc.CloseClient(client);
    TestHooks.stopCluster();
    Check.done("TableTrackerNativesTest");
  }

  static TeskIndexSyncStateTracker track(byte[][] starts, byte[][] ends) {
    TeskIndexSyncStateTracker tracker = new TeskIndexSyncStateTracker();
    Check.equal(0, TeskTableTools.CreateJNISyncStateTracker(client, table, tracker, starts, ends,
        100), "tracker made");
    Check.isTrue(tracker.jniPtr != 0, "tracker handle");
    return tracker;
  }

  static void check(TeskIndexSyncStateTracker tracker, boolean synced, String what) {
    Check.equal(0, TeskTableTools.CheckIndexSyncState(tracker, tracker.jniPtr), what);
    Check.equal(synced, tracker.haveIndexesSynced, what);
    Check.equal(synced, tracker.estimatedWaitMs == Long.MAX_VALUE, what + ": wait");
  }

  // Until the tracker's checks have brought it to synced (a minute at
  // most).
  static void awaitSynced(TeskIndexSyncStateTracker tracker, String what) throws Exception {
    long end = System.nanoTime() + 60_000_000_000L;
    do {
      Check.equal(0, TeskTableTools.CheckIndexSyncState(tracker, tracker.jniPtr), what);
      if (tracker.haveIndexesSynced) break;
      Thread.sleep(10);
    } while (System.nanoTime() < end);
    check(tracker, true, what);
  }

  // The "start-end" range of the `index`th check, once it arrived.
  static String checkedRange(int index) throws Exception {
    Check.equal(1, Sim.call("await", TABLE_SERVER, REPL_TIME, index + 1).integer(0),
        "check " + index + " arrived");
    String sent = TableHooks.decode("tesk.fs.TabletBucketReplTimeRequest",
        Sim.call("requests", TABLE_SERVER, REPL_TIME).bytes(index));
    List<String> start = Protoc.values(sent, "startkey");
    List<String> end = Protoc.values(sent, "endkey");
    return (start.isEmpty() ? "" : start.get(0)) + "-" + (end.isEmpty() ? "" : end.get(0));
  }

  // The ranges checked from the `from`th check on, in key order, once
  // `count` different ones have arrived (an entry checked again before
  // another's first check repeats its range).
  static String checkedRanges(int from, int count) throws Exception {
    TreeSet<String> ranges = new TreeSet<>();
    for (int next = from; ranges.size() < count; ++next) ranges.add(checkedRange(next));
    return ranges.toString();
  }

  // Until `range` has been checked `times` more times from the `from`th
  // check on.
  static void awaitChecks(String range, int from, int times) throws Exception {
    for (int next = from; times > 0; ++next) {
      if (checkedRange(next).equals(range)) --times;
    }
  }

  static void emptyEndKeyTracksEveryTablet() throws Exception {
    for (String key : TABLET_KEYS) TableHooks.setReplTime(PATH, bytes(key), 10, false);
    int seen = FileHooks.requests(TABLE_SERVER, REPL_TIME);
    TeskIndexSyncStateTracker tracker = track(new byte[][] {bytes("b")}, new byte[][] {{}});
    Check.equal("[b-g, g-p, p-]", checkedRanges(seen, 3), "one entry per tablet to the end");
    check(tracker, false, "nothing synced");
    // The first two tablets catch up; while the last lags (its checks go
    // on, the later of two 0.6 s after the others were due again), the
    // tracker whole is not synced.
    for (int i = 0; i < 2; ++i) TableHooks.setReplTime(PATH, bytes(TABLET_KEYS[i]), 200, true);
    awaitChecks("p-", FileHooks.requests(TABLE_SERVER, REPL_TIME), 2);
    check(tracker, false, "the last tablet lags");
    TableHooks.setReplTime(PATH, bytes("q"), 200, true);
    awaitSynced(tracker, "every tablet synced");
    Check.equal(0L, TeskTableTools.ReleaseJNISyncStateTracker(tracker.jniPtr), "released");
    Check.equal(22, TeskTableTools.CheckIndexSyncState(tracker, tracker.jniPtr),
        "a released tracker");
  }

  static void rangesSplitAndMergeByTablet() throws Exception {
    int seen = FileHooks.requests(TABLE_SERVER, REPL_TIME);
    TeskIndexSyncStateTracker tracker = track(
        new byte[][] {bytes("b"), bytes("d"), bytes("e"), bytes("r")},
        new byte[][] {bytes("c"), bytes("e"), bytes("q"), bytes("s")});
    // Consecutive pieces in one tablet share its entry.
    Check.equal("[b-g, g-p, p-s]", checkedRanges(seen, 3),
        "ranges of one tablet merged, a range over three tablets split");
    awaitSynced(tracker, "all synced");
    TeskTableTools.ReleaseJNISyncStateTracker(tracker.jniPtr);
  }

  static void refusals() {
    TeskIndexSyncStateTracker tracker = new TeskIndexSyncStateTracker();
    Check.equal(1, TeskTableTools.CreateJNISyncStateTracker(client, table, tracker,
        new byte[][] {bytes("a")}, new byte[0][], 1), "row arrays of different lengths");
    Check.equal(1, TeskTableTools.CreateJNISyncStateTracker(client, 0, tracker,
        new byte[][] {bytes("a")}, new byte[][] {bytes("b")}, 1), "no table");
    Check.equal(0L, tracker.jniPtr, "no handle for a refused tracker");
    Check.equal(22, TeskTableTools.CheckIndexSyncState(tracker, 0x1234L), "a forged handle");
    Check.equal(0L, TeskTableTools.ReleaseJNISyncStateTracker(0x1234L), "release of a forged one");
  }
}
