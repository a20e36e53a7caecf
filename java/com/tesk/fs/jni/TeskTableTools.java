package com.tesk.fs.jni;

import java.nio.ByteBuffer;

// The table natives of the Java table tools. Every native takes the client
// (as returned by TeskClient.OpenClient2) and the table (an open table's
// handle) as longs and answers with a number; none throws. Rows, statuses,
// new values and arena addresses come back through the row objects.
public final class TeskTableTools {
  private TeskTableTools() {}

  // Row operations.
  public static native int GetRPC(long client, long table, Object[] gets, boolean flushFirst,
                                  boolean multiTablet, Object userInfo);
  public static native int PutOrDeleteRPC(long client, long table, Object[] puts, boolean block,
                                          boolean flush, boolean rowMut, Object userInfo);
  public static native int IncrementRPC(long client, long table, Object increment,
                                        boolean flushFirst, Object userInfo);
  public static native int AppendRPC(long client, long table, Object put, boolean returnValues,
                                     boolean flushFirst, Object userInfo);
  public static native int CheckAndPutOrDeleteRPC(long client, long table, byte[] row,
                                                  boolean hasCheckCode, int checkCode,
                                                  byte[] family, byte[] qualifier, Object put,
                                                  boolean flushFirst, Object userInfo);
  public static native int UpdateAndGetRPC(long client, long table, byte[] row, boolean useCf,
                                           boolean checkLackOfColumn, Object rowConstraint,
                                           byte[] filter, Object[] mutations,
                                           boolean flushFirst, Object userInfo);

  // Conditional document updates of JSON tables.
  public static native int CheckAndMutateRPC(long client, long table, ByteBuffer key,
                                             ByteBuffer[] records, int[] familyIds,
                                             byte[] rowConstraint, ByteBuffer condition,
                                             boolean flushFirst, Object result, Object userInfo);
  public static native int CheckAndReplaceOrDeleteRPC(long client, long table, ByteBuffer key,
                                                      ByteBuffer[] records, int[] familyIds,
                                                      byte[] rowConstraint, ByteBuffer condition,
                                                      boolean flushFirst, boolean isDelete,
                                                      Object result, Object userInfo);
  public static native int UpdateRecordRPC(long client, long table, ByteBuffer key,
                                           ByteBuffer[] records, int[] familyIds,
                                           byte[] rowConstraint, boolean flushFirst,
                                           Object result, Object userInfo);

  // Scanning and table metadata.
  public static native long GetScanner(long client, long table, Object scan, Object userInfo);
  public static native int ScanNext(long client, long table, long scanner, int count,
                                    Object[] results, Object userInfo);
  public static native int ScannerClose(long client, long table, long scanner);
  public static native int FreeArena(long client, long table, long arenaAddr);
  public static native int FlushPuts(long client, long table);
  public static native int GetColumnFamilyId(long client, long table, String familyName,
                                             Object resultObj);
  public static native String GetColumnFamilyName(long client, long table, int familyId,
                                                  Object resultObj);
  public static native long GetLastUpdateTime(long table);
  public static native byte[] GetSchema(long client, long table, long knownVersion);
  public static native boolean HasSecondaryIndex(long client, long table);

  // Bulk loads: GetBulkLoader's handle takes rows in increasing key order
  // across every append, as puts (their cells encoded by the natives) or as
  // TeskEncodedRow objects; BulkLoaderClose finishes the load and answers
  // its first error.
  public static native long GetBulkLoader(long client, long table, byte[] tableUuid,
                                          Object userInfo);
  public static native int BulkLoaderAppend(long client, long table, long loader, Object[] puts,
                                            Object userInfo);
  public static native int BulkLoaderAppendEncoded(long client, long table, long loader,
                                                   Object[] rows);
  public static native int BulkLoaderClose(long client, long table, long loader);

  // Index sync-state trackers: CreateJNISyncStateTracker stores the handle
  // in the tracker's jniPtr; an empty end row stands for the table's end.
  public static native int CreateJNISyncStateTracker(long client, long table, Object tracker,
                                                     Object[] startRows, Object[] endRows,
                                                     long targetTime);
  public static native int CheckIndexSyncState(Object tracker, long trackerHandle);
  public static native long ReleaseJNISyncStateTracker(long trackerHandle);
}
