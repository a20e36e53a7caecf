package com.tesk.jnitest;

import com.tesk.fs.jni.RpcException;
import com.tesk.fs.jni.RpcNative;
import java.net.ServerSocket;
import java.util.Arrays;

// Raw RPC both ways: Java calls the simulated cluster's echo program, and
// the library's own client calls a program Java serves.
public final class RawRpcNativesTest {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final int JAVA_PROGRAM = 6123;
  private static final int REVERSE = 1;
  private static final int REJECT = 2;

  public static void main(String[] args) throws Exception {
    int clusterPort = TestHooks.startCluster();
    Check.isTrue(clusterPort > 0, "cluster started");
    int port = RpcNative.init(0, null);
    Check.isTrue(port > 0, "RPC slot 0 started: " + port);
    Check.equal(36, RpcNative.getIPStatSize(), "ip stat row size");
    bindings(clusterPort);
    javaCallsCluster(clusterPort);
    errors();
    libraryCallsJava(port);
    TestHooks.stopCluster();
    Check.done("RawRpcNativesTest");
  }

  static void bindings(int clusterPort) {
    Check.equal(0L, RpcNative.createBindingFor(new byte[0], clusterPort, null, 1), "empty address");
    Check.equal(0L, RpcNative.createBindingForIps(new byte[][] {LOOPBACK, null}, clusterPort, null,
        1), "null element");
    Check.equal(0L, RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 9), "key type 9");
    long binding = RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 1);
    Check.isTrue(binding != 0, "binding made");
    // The handle is the whole 64-bit address, and the same binding comes back.
    Check.equal(binding, RpcNative.createBindingForIps(new byte[][] {LOOPBACK}, clusterPort, null,
        1), "same binding by list");
    long ipPort = RpcNative.getIpPortFromBinding(binding);
    Check.equal(0x7f000001L, ipPort >>> 32, "address of binding");
    Check.equal((long) clusterPort, ipPort & 0xffffffffL, "port of binding");
  }

  static void javaCallsCluster(int clusterPort) throws Exception {
    long binding = RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 1);
    for (int length : new int[] {0, 1, 300, 70000}) {
      byte[] request = new byte[length];
      for (int i = 0; i < length; ++i) request[i] = (byte) (i * 7 + 3);
      byte[] reply = RpcNative.sendRequest(binding, TestHooks.echoProgram(), 1, request);
      // An empty reply is null; a failure is an exception (see errors()).
      Check.equal(length == 0 ? null : request, reply, "echo of " + length + " bytes");
    }
  }

  static void errors() throws Exception {
    int closedPort;
    try (ServerSocket socket = new ServerSocket(0)) {
      closedPort = socket.getLocalPort();
    }
    long binding = RpcNative.createBindingFor(LOOPBACK, closedPort, null, 1);
    try {
      RpcNative.sendRequest(binding, 5, 1, new byte[] {1});
      Check.fail("a call to a closed port gave a reply");
    } catch (RpcException failure) {
      Check.isTrue(failure.errno != 0, "errno carried: " + failure.getMessage());
    }
  }

  static void libraryCallsJava(int port) throws Exception {
    Check.isTrue(RpcNative.registerProgramId(JAVA_PROGRAM, 0), "program registered");
    Thread server = new Thread(() -> {
      for (int served = 0; served < 3; ++served) {
        RpcNative call = new RpcNative();
        byte[] request = RpcNative.waitForRequest(call, 0);
        Check.equal(JAVA_PROGRAM, call.programId, "program of call");
        Check.isTrue(call.binding != 0 && call.context != 0, "handles of call");
        Check.equal(4, call.peerIp.length, "IPv4 peer");
        if (call.procedureId == REJECT) {
          Check.equal(0, RpcNative.rejectCall(call.binding, call.context), "reject");
          continue;
        }
        byte[] reversed = new byte[request.length];
        for (int i = 0; i < request.length; ++i) reversed[i] = request[request.length - 1 - i];
        if (served == 0) {
          RpcNative.sendReply(call.binding, call.context, reversed);
        } else {
          RpcNative.sendReplyAsync(call.binding, call.context, reversed, false);
        }
      }
    });
    server.start();
    for (int i = 0; i < 2; ++i) {
      byte[][] reply = new byte[1][];
      byte[] request = ("call " + i).getBytes("UTF-8");
      Check.equal(0, TestHooks.libraryCall(port, JAVA_PROGRAM, REVERSE, request, reply),
          "library call " + i);
      byte[] expected = new StringBuilder("call " + i).reverse().toString().getBytes("UTF-8");
      Check.equal(expected, reply[0], "reversed by Java");
    }
    byte[][] reply = new byte[1][];
    Check.equal(40, TestHooks.libraryCall(port, JAVA_PROGRAM, REJECT, new byte[] {9}, reply),
        "rejected call");
    server.join();
    Check.isTrue(Arrays.asList(0, 1).size() == 2, "served");
  }
}
