package com.tesk.fs.jni;

public class JNIFileTierStatus {
  public final int tops;
  public final String gw;
  public final long shaHigh;
  public final long shaLow;
  public final long uniq;
  public final String msg;
  public final int completedFids;
  public final int failedFids;
  public final int totalFids;
  public final int last;

  public JNIFileTierStatus(int tops, String gw, long shaHigh, long shaLow, long uniq, String msg,
                           int completedFids, int failedFids, int totalFids, int last) {
    this.tops = tops;
    this.gw = gw;
    this.shaHigh = shaHigh;
    this.shaLow = shaLow;
    this.uniq = uniq;
    this.msg = msg;
    this.completedFids = completedFids;
    this.failedFids = failedFids;
    this.totalFids = totalFids;
    this.last = last;
  }
}
