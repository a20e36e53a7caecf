package com.tesk.jnitest;

// Natives of the test hooks library about the process the library runs in.
public final class ProcessHooks {
  static {
    Library.load();
  }

  private ProcessHooks() {}

  // Sets (null: removes) a variable of the process's environment, which the
  // library reads (TESK_HOME, TESK_TICKETFILE_LOCATION, ...).
  public static native void setEnv(String name, String value);
  // What the process writes to descriptor fd (1 or 2) until endCapture.
  public static native void startCapture(int fd);
  public static native String endCapture();
  // Writes out what the process's C streams hold (the library's trace file).
  public static native void flushOutput();
  // The address of a direct buffer's memory.
  public static native long addressOf(java.nio.ByteBuffer buffer);
  // The distinct definitions of a symbol among the loaded objects.
  public static native int definitions(String symbol);
}
