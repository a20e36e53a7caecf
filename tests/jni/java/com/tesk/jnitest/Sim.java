package com.tesk.jnitest;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

// The simulated cluster of a driver, served by a process of its own
// (tesk_jni_cluster) and driven over its standard input and output, one
// command a line (see tests/jni/cluster/main.cpp). Texts and bytes travel
// as hex, numbers as decimal. The process ends with the JVM at the latest:
// the end of its input stops it.
public final class Sim {
  // A keyword argument, sent as it is.
  public static final class Word {
    final String text;

    Word(String text) {
      this.text = text;
    }
  }

  // The values of one reply.
  public static final class Answer {
    private final String[] tokens;

    Answer(String[] tokens) {
      this.tokens = tokens;
    }

    public int size() {
      return tokens.length;
    }

    public boolean isNull(int i) {
      return tokens[i].equals("~");
    }

    public long number(int i) {
      return Long.parseLong(tokens[i]);
    }

    public int integer(int i) {
      return Integer.parseInt(tokens[i]);
    }

    public byte[] bytes(int i) {
      if (isNull(i)) return null;
      return fromHex(tokens[i]);
    }

    public String text(int i) {
      byte[] bytes = bytes(i);
      return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
    }

    // Every value from `from` on, as texts.
    public String[] texts(int from) {
      String[] out = new String[Math.max(0, tokens.length - from)];
      for (int i = 0; i < out.length; ++i) out[i] = text(from + i);
      return out;
    }
  }

  private static Process process;
  private static BufferedReader replies;
  private static OutputStream commands;

  static {
    Library.load();
  }

  private Sim() {}

  public static Word word(String text) {
    return new Word(text);
  }

  // Starts the process (when none runs) and its cluster of `kind` ("plain"
  // or "located", see tests/jni/cluster/cluster_commands.cpp); the client
  // folder it wrote is the library's TESK_HOME from then on (and on a
  // secure cluster the process user's ticket file its
  // TESK_TICKETFILE_LOCATION). The first node's port.
  public static int start(String kind, boolean secure, boolean files) {
    return start(kind, secure, files, false);
  }

  // The same; with `impersonate` the process user's tickets allow acting
  // as other users.
  public static synchronized int start(String kind, boolean secure, boolean files,
      boolean impersonate) {
    if (process == null) launch();
    Answer started = call("start", word(kind), secure, files, impersonate);
    ProcessHooks.setEnv("TESK_HOME", started.text(1));
    if (!started.isNull(2)) ProcessHooks.setEnv("TESK_TICKETFILE_LOCATION", started.text(2));
    return started.integer(0);
  }

  // Stops the cluster and its process.
  public static synchronized void stop() {
    if (process == null) return;
    call("stop");
    try {
      commands.close();
      process.waitFor();
    } catch (IOException | InterruptedException e) {
      throw new IllegalStateException(e);
    }
    process = null;
  }

  // One command: the reply's values; a refused command fails the driver.
  public static synchronized Answer call(String command, Object... args) {
    Check.isTrue(process != null, "no simulated cluster runs for " + command);
    StringBuilder line = new StringBuilder(command);
    for (Object arg : args) {
      if (arg instanceof int[]) {
        for (int value : (int[]) arg) line.append(' ').append(value);
        continue;
      }
      if (arg instanceof String[]) {
        for (String value : (String[]) arg) line.append(' ').append(token(value));
        continue;
      }
      line.append(' ').append(token(arg));
    }
    String reply;
    try {
      commands.write((line + "\n").getBytes(StandardCharsets.US_ASCII));
      commands.flush();
      reply = replies.readLine();
    } catch (IOException e) {
      throw new IllegalStateException("the simulated cluster's process: " + e, e);
    }
    Check.isTrue(reply != null, "the simulated cluster's process ended during " + command);
    Check.isTrue(reply.startsWith("ok"), command + ": " + reply);
    String rest = reply.substring(2).trim();
    return new Answer(rest.isEmpty() ? new String[0] : rest.split(" "));
  }

  private static void launch() {
    ProcessBuilder builder = new ProcessBuilder(System.getProperty("tesk.test.cluster"));
    // What this JVM had preloaded (a sanitizer, a fault) is not the
    // cluster's.
    builder.environment().remove("LD_PRELOAD");
    builder.redirectError(ProcessBuilder.Redirect.INHERIT);
    try {
      process = builder.start();
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    replies = new BufferedReader(new InputStreamReader(process.getInputStream(),
        StandardCharsets.US_ASCII));
    commands = process.getOutputStream();
  }

  private static String token(Object arg) {
    if (arg == null) return "~";
    if (arg instanceof Word) return ((Word) arg).text;
    if (arg instanceof Boolean) return (Boolean) arg ? "1" : "0";
    if (arg instanceof Number) return arg.toString();
    byte[] bytes = arg instanceof byte[] ? (byte[]) arg
        : ((String) arg).getBytes(StandardCharsets.UTF_8);
    if (bytes.length == 0) return "-";
    StringBuilder hex = new StringBuilder();
    for (byte b : bytes) hex.append(String.format("%02x", b & 0xff));
    return hex.toString();
  }

  static byte[] fromHex(String text) {
    if (text.equals("-")) return new byte[0];
    byte[] out = new byte[text.length() / 2];
    for (int i = 0; i < out.length; ++i) {
      out[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
    }
    return out;
  }
}
