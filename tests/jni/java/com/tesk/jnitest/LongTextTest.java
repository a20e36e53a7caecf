package com.tesk.jnitest;

import com.tesk.fs.jni.FennClientInitParams;
import com.tesk.fs.jni.TeskClient;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

// A long text of the JNI layer in the trace file the environment names
// (every record, as text): a readlink of a 5000-character path logs its
// enter line in slices of 189 characters, one INFO record each under one
// sequence number, and no slice that would end past the 4095 characters
// of the formatting buffer.
public final class LongTextTest {
  static final String ENTER = " -- Enter JNI readlink -- ";

  public static void main(String[] args) throws Exception {
    Path dir = Files.createTempDirectory("tesk-long-text");
    Path log = dir.resolve("trace.log");
    TestHooks.setEnv("TESK_GTRACE_DEFAULT_PATH", log.toString());
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    String[] versions = TestHooks.nativeVersions();
    FennClientInitParams params = new FennClientInitParams();
    params.allTrace = "DEFAULT";
    TeskClient tc = new TeskClient();
    ResultHolder result = new ResultHolder();
    long client = tc.OpenClient2("jni.open", null, null, null, "text", false, params,
        versions[0], versions[1], true, result);
    Check.isTrue(client != 0, "client opened, error " + result.error);

    StringBuilder text = new StringBuilder("/");
    for (int i = 1; i < 5000; ++i) text.append((char) ('a' + (i / 7) % 26));
    tc.readlink(client, text.toString(), new ResultHolder());
    ProcessHooks.flushOutput();

    // "... INFO JniCommon ... Thread: <id> <sequence>:<slice>"
    List<String> slices = new ArrayList<>();
    String sequence = null;
    for (String record : Files.readAllLines(log)) {
      if (!record.contains(" JniCommon ")) continue;
      String tail = record.substring(record.indexOf(" Thread: ") + 9).trim();
      String message = tail.substring(tail.indexOf(' ') + 1);
      int colon = message.indexOf(':');
      if (colon < 0) continue;
      String own = message.substring(0, colon);
      String slice = message.substring(colon + 1);
      if (sequence == null && slice.startsWith(ENTER)) sequence = own;
      if (sequence == null || !sequence.equals(own)) continue;
      Check.isTrue(record.contains(" INFO JniCommon "), "an INFO record: " + record);
      Check.equal(189, slice.length(), "a full slice: " + message);
      slices.add(slice);
    }
    Check.equal(21, slices.size(), "records of the 5026-character line");
    // The last 1057 characters are not logged.
    Check.equal((ENTER + text).substring(0, 3969), String.join("", slices),
        "the slices in order");

    tc.CloseClient(client);
    TestHooks.stopCluster();
    Files.deleteIfExists(log);
    Files.deleteIfExists(dir);
    Check.done("LongTextTest");
  }
}
