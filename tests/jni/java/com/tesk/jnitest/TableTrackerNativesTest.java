package com.tesk.jnitest;

import static com.tesk.jnitest.TableRows.bytes;

import com.tesk.fs.jni.TeskClient;
import com.tesk.fs.jni.TeskIndexSyncStateTracker;
import com.tesk.fs.jni.TeskTableTools;
import java.util.Arrays;

// The index sync-state tracker natives against a table of three tablets
// whose replication the simulated server reports, on the library's manual
// clock: ranges split and merge by tablet, an empty end key reaches the
// table's end, and the tracker is synced only when every tablet is.
public final class TableTrackerNativesTest {
  static final TeskClient tc = new TeskClient();
  static final String PATH = "/jt_track";
  static final String[] TABLET_KEYS = {"a", "h", "q"};  // one key in each tablet
  static long client;
  static long table;

  public static void main(String[] args) throws Exception {
    client = FileHooks.openClientOnCluster(tc, "text");
    Check.equal(0, TableHooks.makeTable(client, PATH, new String[] {"cf"},
        new byte[][] {bytes("g"), bytes("p")}, false), "table made");
    table = TableHooks.openTable(client, PATH);
    Check.isTrue(table != 0, "table opened");
    TestHooks.useManualClock();

    emptyEndKeyTracksEveryTablet();
    rangesSplitAndMergeByTablet();
    refusals();

    TestHooks.useSystemClock();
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

  static void emptyEndKeyTracksEveryTablet() {
    for (String key : TABLET_KEYS) TableHooks.setReplTime(table, bytes(key), 10, false);
    TeskIndexSyncStateTracker tracker = track(new byte[][] {bytes("b")}, new byte[][] {{}});
    String[] ranges = TableHooks.trackerRound(client, tracker.jniPtr);
    Check.equal("[b-g, g-p, p-]", Arrays.toString(ranges), "one entry per tablet to the end");
    check(tracker, false, "nothing synced");
    // The first two tablets catch up; the last still lags.
    for (int i = 0; i < 2; ++i) TableHooks.setReplTime(table, bytes(TABLET_KEYS[i]), 200, true);
    for (int round = 0; round < 2; ++round) TableHooks.trackerRound(client, tracker.jniPtr);
    check(tracker, false, "the last tablet lags");
    TableHooks.setReplTime(table, bytes("q"), 200, true);
    for (int round = 0; round < 2; ++round) TableHooks.trackerRound(client, tracker.jniPtr);
    check(tracker, true, "every tablet synced");
    Check.equal(0L, TeskTableTools.ReleaseJNISyncStateTracker(tracker.jniPtr), "released");
    Check.equal(22, TeskTableTools.CheckIndexSyncState(tracker, tracker.jniPtr),
        "a released tracker");
  }

  static void rangesSplitAndMergeByTablet() {
    TeskIndexSyncStateTracker tracker = track(
        new byte[][] {bytes("b"), bytes("d"), bytes("e"), bytes("r")},
        new byte[][] {bytes("c"), bytes("e"), bytes("q"), bytes("s")});
    // Consecutive pieces in one tablet share its entry.
    Check.equal("[b-g, g-p, p-s]",
        Arrays.toString(TableHooks.trackerRound(client, tracker.jniPtr)),
        "ranges of one tablet merged, a range over three tablets split");
    check(tracker, true, "all synced");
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
