package com.tesk.jnitest;

// Native hooks of the thread-user drivers: the support layer's SetThreadUser
// as natives call it and the identity it leaves on the calling thread.
public final class ThreadUserHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private ThreadUserHooks() {}

  public static native int setThreadUser(long client, Object user);
  // The stream natives' form: credentials with `uid` and `groups` (null:
  // no credentials at all).
  public static native int setThreadUserFromCredentials(long client, long uid, int[] groups);
  // "result|" then the trace lines written during the call.
  public static native String setThreadUserLines(long client, Object user);
  // The calling thread's uid (-1: it has none), its groups and the length
  // of its impersonation message.
  public static native long threadUid();
  public static native int[] threadGroups();
  public static native int threadMessageLength();
}
