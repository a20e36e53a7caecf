package com.tesk.fs.jni;

import java.nio.ByteBuffer;

// One row mutation as the table natives read it in place: the cells of
// every family one after the other (cellsPerFamily tells where each family
// ends), or, for JSON tables, one encoded buffer per family.
public class TeskPut {
  public TeskKeyValue[] keyvals;
  public int numCells;
  public int numFamilies;
  public byte[] key;
  public int[] families;
  public int[] cellsPerFamily;
  public long rowTotalBytes;
  public int status;
  public byte type;
  public long rowTimeStamp = Long.MAX_VALUE;
  // The next put of a completion chain (written by the natives).
  public TeskPut next;
  public byte[] tableUuid;
  public boolean isEncoded;
  public ByteBuffer[] encBuffers;
  public int[] encPositions;
  public int[] encLimits;

  private int completions;

  // Called once for the first put of a completed chain of asynchronous or
  // buffered puts.
  public synchronized void done() {
    ++completions;
    notifyAll();
  }

  // Waits until done() ran `count` times in all.
  public synchronized void awaitDone(int count) throws InterruptedException {
    while (completions < count) {
      wait();
    }
  }

  public synchronized int completions() {
    return completions;
  }
}
