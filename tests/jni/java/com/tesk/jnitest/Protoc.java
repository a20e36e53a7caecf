package com.tesk.jnitest;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

// Debian's protoc on the schemas of proto/: what the drivers read the
// serialized messages of the natives with, and write theirs with.
public final class Protoc {
  private Protoc() {}

  public static String protoDir() {
    return System.getProperty("tesk.test.protos");
  }

  // The message of `type` (in the schema `file`) as protoc reads it, on
  // one line.
  public static String decode(String file, String type, byte[] message) throws Exception {
    return new String(run(file, "--decode=" + type, message), StandardCharsets.UTF_8).trim()
        .replaceAll("\\s+", " ");
  }

  // A text-format message encoded by protoc.
  public static byte[] encode(String file, String type, String text) throws Exception {
    return run(file, "--encode=" + type, text.getBytes(StandardCharsets.UTF_8));
  }

  // "error:value" of an attribute read, `reply` the file server's
  // serialized GetXAttrResponse a native handed back (null: no value).
  public static String xattrAnswer(int error, byte[] reply) throws Exception {
    String value = reply == null ? ""
        : String.join(",", values(decode("fileserver.proto", "tesk.fs.GetXAttrResponse", reply),
            "value"));
    return error + ":" + value;
  }

  // `bytes` as a quoted text-format value.
  public static String quoted(byte[] bytes) {
    StringBuilder out = new StringBuilder("\"");
    for (byte b : bytes) out.append(String.format("\\%03o", b & 0xff));
    return out.append('"').toString();
  }

  // The values of every `field` in a decoded text, in order (texts without
  // their quotes).
  public static List<String> values(String text, String field) {
    List<String> out = new ArrayList<>();
    Matcher found = Pattern.compile("(?<![\\w])" + field + ": (\"[^\"]*\"|\\S+)").matcher(text);
    while (found.find()) out.add(found.group(1).replaceAll("^\"|\"$", ""));
    return out;
  }

  // The number of bytes a quoted text-format value (without its quotes)
  // stands for.
  public static int unescapedLength(String value) {
    int bytes = 0;
    for (int i = 0; i < value.length(); ++bytes) {
      if (value.charAt(i) != '\\') {
        ++i;
      } else if (Character.isDigit(value.charAt(i + 1))) {
        i += 4;  // \ooo
      } else if (value.charAt(i + 1) == 'x') {
        i += 4;  // \xhh
      } else {
        i += 2;
      }
    }
    return bytes;
  }

  private static byte[] run(String file, String mode, byte[] input) throws Exception {
    ProcessBuilder builder = new ProcessBuilder("protoc", "--proto_path=" + protoDir(), mode,
        file);
    builder.environment().remove("LD_PRELOAD");
    Process protoc = builder.start();
    protoc.getOutputStream().write(input);
    protoc.getOutputStream().close();
    byte[] out = protoc.getInputStream().readAllBytes();
    String errors = new String(protoc.getErrorStream().readAllBytes(), StandardCharsets.UTF_8);
    Check.equal(0, protoc.waitFor(), "protoc " + mode + ": " + errors);
    return out;
  }
}
