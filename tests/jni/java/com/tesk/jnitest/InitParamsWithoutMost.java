package com.tesk.jnitest;

// Client-init parameters of a Java side that knows the first two fields
// only: the native reader finds no "dbPutBufSize".
public final class InitParamsWithoutMost {
  public String allTrace = "DEBUG";
  public boolean aggregateWrites = true;
}
