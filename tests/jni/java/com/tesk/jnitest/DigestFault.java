package com.tesk.jnitest;

// The library's digests failing on request: a fault of its OpenSSL
// dependency, in a library the runner preloads into the JVM (see
// tests/jni/hooks/digest_fault.cpp). Loading it here adds no second copy:
// the preloaded one is found.
public final class DigestFault {
  static {
    Library.load();
    System.load(System.getProperty("tesk.test.digest.fault"));
  }

  private DigestFault() {}

  // While on, every EVP_Digest of the process fails.
  public static native void failDigests(boolean on);
}
