package com.tesk.fs.jni;

public class TeskScan {
  public TeskRowConstraint rowConstraint;
  public byte[] startRow;
  public byte[] stopRow;
  public int batch;
  public int caching;
  public byte[] filter;
  public boolean shouldFlush;
  public boolean shouldDecompress;
}
