package com.tesk.fs.jni;

// The outcome of one produced record, filled when its send completes.
public class TolvanProducerResult {
  public int partition = -1;
  public long offset = -1;
  public long timestamp = -1;
  public int error = 0;
  public boolean done = false;
}
