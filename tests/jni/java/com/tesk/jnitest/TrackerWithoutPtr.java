package com.tesk.jnitest;

public final class TrackerWithoutPtr {
  public long estimatedWaitMs;
  public boolean haveIndexesSynced;
}
