package com.tesk.jnitest;

import java.io.IOException;
import java.nio.MappedByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;

// The shipped library, loaded as a user's program loads it (from
// java.library.path), and beside it the test hooks library, which links
// the same loaded copy. The process must then hold one copy of the
// library: a second one (a hooks library carrying the library's objects)
// would let the drivers pass or fail for reasons of its own.
public final class Library {
  private static final String ID_MARK = "$Id: tesk-version: ";
  private static String[] versions;

  static {
    System.loadLibrary("TeskClient");
    System.load(System.getProperty("tesk.test.hooks"));
    int copies = ProcessHooks.definitions("hdfsConnect");
    if (copies != 1) {
      throw new IllegalStateException(copies + " copies of the library in the process");
    }
  }

  private Library() {}

  // Loads both libraries (once).
  public static void load() {}

  // {build version, version id} of the loaded library, read from the
  // library file's version mark as a build that packages the Java classes
  // with it would: what OpenClient2 compares the Java side's versions with.
  public static synchronized String[] versions() {
    if (versions != null) return versions;
    byte[] mark = ID_MARK.getBytes(StandardCharsets.US_ASCII);
    try (FileChannel file = FileChannel.open(Paths.get(System.getProperty("tesk.test.library")))) {
      MappedByteBuffer bytes = file.map(FileChannel.MapMode.READ_ONLY, 0, file.size());
      for (int at = 0; at + mark.length < bytes.limit(); ++at) {
        int matched = 0;
        while (matched < mark.length && bytes.get(at + matched) == mark[matched]) ++matched;
        if (matched < mark.length) continue;
        StringBuilder id = new StringBuilder();
        for (int i = at; i < bytes.limit() && bytes.get(i) != 0; ++i) id.append((char) bytes.get(i));
        String build = id.substring(mark.length, id.indexOf(" ", mark.length));
        versions = new String[] {build, id.toString()};
        return versions;
      }
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    throw new IllegalStateException("no version mark in the library");
  }
}
