package com.tesk.fs.jni;

public class TeskIncrement {
  public TeskRowConstraint rowConstraint;
  public byte[] key;
  public long[] deltas;
  // Written by the natives.
  public long[] newValues;
  public long timestamp;
}
