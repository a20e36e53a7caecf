package com.tesk.jnitest;

import java.util.Arrays;

// Assertions of the Java drivers: a failure ends the run with status 1.
final class Check {
  private Check() {}

  static void fail(String what) {
    System.out.println("FAILED: " + what);
    new Throwable().printStackTrace(System.out);
    System.exit(1);
  }

  static void isTrue(boolean condition, String what) {
    if (!condition) fail(what);
  }

  static void equal(Object expected, Object actual, String what) {
    boolean same = expected == null ? actual == null
        : expected instanceof byte[] && actual instanceof byte[]
            ? Arrays.equals((byte[]) expected, (byte[]) actual)
            : expected instanceof int[] && actual instanceof int[]
                ? Arrays.equals((int[]) expected, (int[]) actual)
                : expected instanceof long[] && actual instanceof long[]
                    ? Arrays.equals((long[]) expected, (long[]) actual)
                    : expected.equals(actual);
    if (!same) fail(what + ": expected " + show(expected) + ", got " + show(actual));
  }

  static String show(Object value) {
    if (value instanceof byte[]) return Arrays.toString((byte[]) value);
    if (value instanceof int[]) return Arrays.toString((int[]) value);
    if (value instanceof long[]) return Arrays.toString((long[]) value);
    if (value instanceof Object[]) return Arrays.toString((Object[]) value);
    return String.valueOf(value);
  }

  interface Body {
    void run() throws Exception;
  }

  // The body must throw `type` with exactly `message`.
  static void throwsWith(Class<? extends Throwable> type, String message, Body body) {
    try {
      body.run();
    } catch (Throwable thrown) {
      if (!type.isInstance(thrown)) fail("expected " + type.getName() + ", got " + thrown);
      if (message != null) equal(message, thrown.getMessage(), "message of " + type.getSimpleName());
      return;
    }
    fail("expected " + type.getName() + " with \"" + message + "\"");
  }

  // How often `piece` occurs in `text` (overlaps counted).
  static int occurrences(String text, String piece) {
    int found = 0;
    for (int at = text.indexOf(piece); at >= 0; at = text.indexOf(piece, at + 1)) ++found;
    return found;
  }

  // The records of a captured trace that hold both `level` and `text`.
  static int records(String trace, String level, String text) {
    int found = 0;
    for (String record : trace.split("\n")) {
      if (record.contains(level) && record.contains(text)) ++found;
    }
    return found;
  }

  static void done(String driver) {
    System.out.println(driver + " passed");
  }
}
