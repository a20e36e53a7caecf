package com.tesk.jnitest;

// What the stream natives are compared with: the messages the simulated
// cluster holds for a topic, a stream's first tablet, and protoc's reading
// of the serialized stream messages.
public final class StreamHooks {
  static {
    System.load(System.getProperty("tesk.test.library"));
  }

  private StreamHooks() {}

  // "<partition>/<offset> <key>=<value> h<headers>" of every message of the
  // topic the cluster holds, in feed order.
  public static native String[] messages(String streamPath, String topic);
  // {cid, cinum, uniq} of the stream's first tablet.
  public static native int[] firstTablet(String streamPath);

  // The message decoded by Debian's protoc, on one line.
  public static String decode(String type, byte[] message) throws Exception {
    return TableHooks.decode(type, message, "tolvanserver.proto");
  }
}
