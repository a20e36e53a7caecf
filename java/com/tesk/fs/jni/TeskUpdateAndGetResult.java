package com.tesk.fs.jni;

// The outcome of a conditional update.
public class TeskUpdateAndGetResult {
  public int status;
  public int numSuccess;
  public int numFailed;
  public byte opType;
  public boolean conditionSuccess;
}
