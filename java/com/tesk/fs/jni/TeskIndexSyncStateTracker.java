package com.tesk.fs.jni;

// Waits until the secondary indexes of a table have caught up with puts of
// some key ranges: created, polled and released through TeskTableTools.
public class TeskIndexSyncStateTracker {
  public long jniPtr;
  public boolean haveIndexesSynced;
  public long estimatedWaitMs;
}
