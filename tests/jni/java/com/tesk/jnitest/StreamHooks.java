package com.tesk.jnitest;

import java.util.Arrays;
import java.util.List;

// What the stream natives are compared with: the messages the simulated
// cluster holds for a topic, a stream's first tablet, and protoc's reading
// of the serialized stream messages.
public final class StreamHooks {
  private StreamHooks() {}

  // "<partition>/<offset> <key>=<value> h<headers>" of every message of the
  // topic the cluster holds, in feed order.
  public static List<String> messages(String streamPath, String topic) {
    return Arrays.asList(Sim.call("stream-messages", streamPath, topic).texts(0));
  }

  // {cid, cinum, uniq} of the stream's first tablet.
  public static int[] firstTablet(String streamPath) {
    String[] fid = Sim.call("tablets", streamPath).text(0).split("\\.");
    return new int[] {Integer.parseUnsignedInt(fid[0]), Integer.parseUnsignedInt(fid[1]),
        Integer.parseUnsignedInt(fid[2])};
  }

  // The message decoded by Debian's protoc, on one line.
  public static String decode(String type, byte[] message) throws Exception {
    return Protoc.decode("tolvanserver.proto", type, message);
  }
}
