package com.tesk.jnitest;

import com.tesk.fs.jni.RpcNative;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

// A Java RPC server on slot 2 with the memory the Java side owns: the
// per-procedure statistics and pool figures, and the per-peer traffic
// table; asynchronous replies from the pool and its shrink.
public final class RawRpcServerTest {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final int SLOT = 2;
  private static final int PROGRAM = 6125;
  private static final int PLAIN = 3;
  private static final int FAILING = 4;
  private static final int ROW = 36;
  private static final int PROCEDURES = 443;

  static ByteBuffer stats;
  static ByteBuffer table;

  // Counter k of procedure p on RPC slot s.
  static long counter(int slot, int procedure, int k) {
    return stats.getLong(264 + ((slot * PROCEDURES + procedure) * 3 + k) * 8);
  }

  // {in use, free, object size} of a pool group of the statistics area.
  static long[] figures(int offset) {
    RpcNative.copyRpcSlabInfo();
    return new long[] {stats.getLong(offset), stats.getLong(offset + 8),
        stats.getLong(offset + 16)};
  }

  static long[] replyFigures() {
    return figures(43176);
  }

  public static void main(String[] args) throws Exception {
    Library.load();
    stats = ByteBuffer.allocateDirect(43200).order(ByteOrder.nativeOrder());
    RpcNative.initializeRpcGuts(ProcessHooks.addressOf(stats));
    table = ByteBuffer.allocateDirect(8 * ROW).order(ByteOrder.nativeOrder());
    int port = RpcNative.initAndExportServer("jnisvc", SLOT, 0, null, new int[] {PROGRAM},
        ProcessHooks.addressOf(table), table.capacity());
    Check.isTrue(port > 0, "slot 2 started: " + port);
    Check.isTrue(RpcNative.init(0, null) > 0, "slot 0 for the library's calls");

    // A class without "serverIdx": the lookup's error reaches Java at once
    // and nothing waits; a complete class works afterwards.
    Check.throwsWith(NoSuchFieldError.class, "com.tesk.jnitest.RequestWithoutSlot.serverIdx I",
        () -> RpcNative.waitForRequest(new RequestWithoutSlot(), SLOT));

    trafficRows();
    servedCalls(port);
    replyPool();
    Check.done("RawRpcServerTest");
  }

  // A binding of slot 2 takes a row of the Java table for its address and
  // port (rows 0 and 1 are never handed out).
  static void trafficRows() {
    long binding = RpcNative.createBindingOnServerFor(LOOPBACK, 4321, null, 1, SLOT);
    Check.isTrue(binding != 0, "binding on slot 2");
    int found = 0;
    for (int row = 0; row < table.capacity() / ROW; ++row) {
      if ((table.getShort(row * ROW + 32) & 0xffff) != 4321) continue;
      Check.isTrue(row >= 2, "a row of its own: " + row);
      ++found;
    }
    Check.equal(1, found, "one row for the binding");
  }

  static void servedCalls(int port) throws Exception {
    Thread server = new Thread(() -> {
      for (int served = 0; served < 4; ++served) {
        RpcNative call = new RpcNative();
        byte[] request = RpcNative.waitForRequest(call, SLOT);
        Check.equal(SLOT, call.serverIdx, "slot of the call");
        RpcNative.sendReplyAsync(call.binding, call.context, request, call.procedureId == FAILING);
      }
    });
    server.start();
    int[] procedures = {PLAIN, PLAIN, FAILING, 0};
    for (int procedure : procedures) {
      Check.equal(new byte[] {1, 2, 3},
          LoopbackCalls.call(port, PROGRAM, procedure, new byte[] {1, 2, 3}),
          "reply of procedure " + procedure + " from Java's own bytes");
    }
    server.join();
    Check.equal(2L, counter(SLOT, PLAIN, 0), "calls handed out, procedure 3");
    Check.equal(1L, counter(SLOT, FAILING, 0), "calls handed out, procedure 4");
    // The slot's row 0 holds its totals: the call of procedure 0 counts
    // there twice.
    Check.equal(5L, counter(SLOT, 0, 0), "calls handed out on the slot");
    Check.equal(0L, counter(SLOT, PLAIN, 1), "no error replies of procedure 3");
    Check.equal(1L, counter(SLOT, FAILING, 1), "the error reply counted");
    Check.equal(1L, counter(SLOT, 0, 1), "and in the slot's totals");
  }

  // Reply work areas go back to the pool when their replies have gone out;
  // a shrink frees the idle ones and says how many.
  static void replyPool() {
    long deadline = System.nanoTime() + 20_000_000_000L;
    long[] replies;
    while ((replies = replyFigures())[0] != 0) {
      Check.isTrue(System.nanoTime() < deadline, "reply work areas still in use");
      Thread.yield();
    }
    Check.isTrue(replies[1] >= 1, "idle reply work areas: " + replies[1]);
    Check.equal(56L, replies[2], "size of a reply work area");
    long[] contexts = figures(42792 + 24 * SLOT);
    long[] records = figures(42888 + 24 * SLOT);
    Check.equal(2520L, contexts[2], "object size of a call context");
    Check.equal(4608L, records[2], "object size of a call record");
    ProcessHooks.startCapture(1);
    RpcNative.shrinkSlabs();
    String out = ProcessHooks.endCapture();
    Check.isTrue(out.contains("JniReplyWA Shrink: Released memory " + replies[1] + " avail\n"),
        "shrink line: " + out);
    Check.equal("[0, 0, 56]", java.util.Arrays.toString(replyFigures()), "nothing left");
    Check.equal(0L, figures(42792 + 24 * SLOT)[1], "no free call contexts left");
  }
}
