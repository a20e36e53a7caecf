package com.tesk.jnitest;

// A long text of the JNI layer in the trace: slices of 189 characters, one
// INFO record each under one sequence number, and no slice that would end
// past the 4095 characters of the formatting buffer.
public final class LongTextTest {
  public static void main(String[] args) throws Exception {
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < 5000; ++i) text.append((char) ('a' + (i / 7) % 26));
    String[] records = TestHooks.longTextRecords(text.toString());
    Check.isTrue(records != null, "trace set up");
    Check.equal(21, records.length, "records of a 5000-character text");
    StringBuilder joined = new StringBuilder();
    String sequence = null;
    for (String record : records) {
      Check.isTrue(record.contains(" INFO JniCommon "), "an INFO record: " + record);
      // "... Thread: <id> <sequence>:<slice>"
      String tail = record.substring(record.indexOf(" Thread: ") + 9).trim();
      String message = tail.substring(tail.indexOf(' ') + 1);
      int colon = message.indexOf(':');
      String own = message.substring(0, colon);
      if (sequence == null) sequence = own;
      Check.equal(sequence, own, "one sequence number");
      Check.isTrue(message.length() - colon - 1 == 189, "a full slice: " + message);
      joined.append(message.substring(colon + 1));
    }
    // The last 1031 characters are not logged.
    Check.equal(text.substring(0, 3969), joined.toString(), "the slices in order");
    Check.done("LongTextTest");
  }
}
