package com.tesk.jnitest;

import com.tesk.fs.jni.RpcNative;
import java.io.DataInputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

// Raw RPC both ways: Java calls the simulated cluster's echo program, and
// the library's client calls programs Java serves; bindings of every kind,
// their close (the connections as the kernel lists them), and calls that
// never time out (their requests as a plain socket reads them).
public final class RawRpcNativesTest {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final byte[] LOOPBACK6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  private static final int EXPORTED_PROGRAM = 6122;
  private static final int JAVA_PROGRAM = 6123;
  private static final int HOLDING_PROGRAM = 6124;
  private static final int REVERSE = 1;
  private static final int REJECT = 2;
  private static final int NO_LOCAL_BINDING = LoopbackCalls.NO_LOCAL_BINDING;
  private static int echoProgram;

  public static void main(String[] args) throws Exception {
    int clusterPort = TestHooks.startCluster();
    Check.isTrue(clusterPort > 0, "cluster started");
    echoProgram = TestHooks.echoProgram();
    int port = RpcNative.initAndExport(0, null, new int[] {EXPORTED_PROGRAM});
    Check.isTrue(port > 0, "RPC slot 0 started: " + port);
    Check.equal(4242, RpcNative.init(4242, null), "a started slot answers with the port given");
    Check.isTrue(RpcNative.initServer(1, 0, null) > 0, "RPC slot 1 started");
    Check.equal(0, RpcNative.initServer(7, 0, null), "no slot 7");
    Check.equal(36, RpcNative.getIPStatSize(), "ip stat row size");
    bindings(clusterPort);
    javaCallsCluster(clusterPort);
    closeBinding(clusterPort);
    errors();
    libraryCallsJava(port);
    patientBindingSendsOrdinaryRequests();
    TestHooks.stopCluster();
    callsThatNeverTimeOut(port);
    Check.done("RawRpcNativesTest");
  }

  static byte[] echo(long binding, String text) throws Exception {
    return RpcNative.sendRequest(binding, echoProgram, 1, text.getBytes("UTF-8"));
  }

  static void bindings(int clusterPort) throws Exception {
    Check.equal(0L, RpcNative.createBindingFor(new byte[0], clusterPort, null, 1), "empty address");
    Check.equal(0L, RpcNative.createBindingForIps(new byte[][] {LOOPBACK, null}, clusterPort, null,
        1), "null element");
    Check.equal(0L, RpcNative.createBindingForIps2(new byte[][] {LOOPBACK, {}}, clusterPort, null,
        1, 0), "empty element");
    Check.equal(0L, RpcNative.createBindingForIpsWithSrcPort(new byte[][] {null}, clusterPort,
        7001, null, 1), "null element with a source port");
    Check.equal(0L, RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 9), "key type 9");
    Check.equal(0L, RpcNative.createBindingOnServerFor(LOOPBACK, clusterPort, null, 1, 5),
        "no RPC slot 5");
    long binding = RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 1);
    Check.isTrue(binding != 0, "binding made");
    // The handle is the whole 64-bit address, and the same binding comes back.
    Check.equal(binding, RpcNative.createBindingForIps(new byte[][] {LOOPBACK}, clusterPort, null,
        1), "same binding by list");
    Check.equal(binding, RpcNative.createBindingFor2(LOOPBACK, clusterPort, null, 1, 0),
        "same binding without flags");
    long ipPort = RpcNative.getIpPortFromBinding(binding);
    Check.equal(0x7f000001L, ipPort >>> 32, "address of binding");
    Check.equal((long) clusterPort, ipPort & 0xffffffffL, "port of binding");

    // Two families in one binding: its IPv6 address finds it again, and it
    // has no IPv4 address to report.
    long mixed = RpcNative.createBindingForIps2(new byte[][] {LOOPBACK, LOOPBACK6},
        clusterPort + 1, null, 1, 0);
    Check.isTrue(mixed != 0, "binding of two families");
    Check.equal(mixed, RpcNative.createBindingFor(LOOPBACK6, clusterPort + 1, null, 1),
        "found by its IPv6 address");
    // With no connection yet the address is the first one, when it is IPv4.
    Check.equal(0x7f000001L, RpcNative.getIpPortFromBinding(mixed) >>> 32,
        "the first address of an unconnected binding");
    long ipv6First = RpcNative.createBindingForIps2(new byte[][] {LOOPBACK6, LOOPBACK},
        clusterPort + 2, null, 1, 0);
    Check.equal(0L, RpcNative.getIpPortFromBinding(ipv6First) >>> 32, "an IPv6 first address");

    // A source port and another RPC slot make bindings of their own, each
    // of which reaches the server.
    long sourced = RpcNative.createBindingForIpsWithSrcPort(new byte[][] {LOOPBACK}, clusterPort,
        7001, null, 1);
    long sourced2 = RpcNative.createBindingForIpsWithSrcPort2(new byte[][] {LOOPBACK},
        clusterPort, 7002, null, 1, 0);
    long slot1 = RpcNative.createBindingOnServerFor(LOOPBACK, clusterPort, null, 1, 1);
    long[] others = {sourced, sourced2, slot1};
    for (int i = 0; i < others.length; ++i) {
      Check.isTrue(others[i] != 0 && others[i] != binding, "binding of its own " + i);
      Check.equal("hi".getBytes("UTF-8"), echo(others[i], "hi"), "echo over binding " + i);
    }
    Check.isTrue(sourced != sourced2 && sourced != slot1, "three bindings");
  }

  static void javaCallsCluster(int clusterPort) throws Exception {
    long binding = RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 1);
    for (int length : new int[] {0, 1, 300, 70000}) {
      byte[] request = new byte[length];
      for (int i = 0; i < length; ++i) request[i] = (byte) (i * 7 + 3);
      byte[] reply = RpcNative.sendRequest(binding, echoProgram, 1, request);
      // An empty reply is null; a failure is an exception (see errors()).
      Check.equal(length == 0 ? null : request, reply, "echo of " + length + " bytes");
    }
  }

  // The close is done when the native returns; the binding reconnects.
  // Other bindings of this process reach the same port: the binding's own
  // connection is the one that goes and comes back.
  static void closeBinding(int clusterPort) throws Exception {
    long binding = RpcNative.createBindingFor(LOOPBACK, clusterPort, null, 1);
    echo(binding, "connect");
    int connected = Sockets.established(clusterPort);
    Check.isTrue(connected >= 1, "connected");
    Check.equal(0, RpcNative.closeBinding(binding), "close");
    Check.equal(connected - 1, Sockets.established(clusterPort),
        "its connection closed when the native returns");
    Check.equal("again".getBytes("UTF-8"), echo(binding, "again"), "usable after the close");
    Check.equal(connected, Sockets.established(clusterPort), "connected again");
    Check.equal(0, RpcNative.closeBinding(0), "no binding");
  }

  static void errors() throws Exception {
    int closedPort;
    try (ServerSocket socket = new ServerSocket(0)) {
      closedPort = socket.getLocalPort();
    }
    long binding = RpcNative.createBindingFor(LOOPBACK, closedPort, null, 1);
    // A failure other than a ticket's throws nothing: the reply is null.
    Check.equal(null, RpcNative.sendRequest(binding, 5, 1, new byte[] {1}),
        "no reply from a closed port");
  }

  static void libraryCallsJava(int port) throws Exception {
    Check.isTrue(RpcNative.registerProgramId(JAVA_PROGRAM, 0), "program registered");
    Check.isTrue(!RpcNative.registerProgramId(JAVA_PROGRAM, 4), "no RPC slot 4");
    Thread server = new Thread(() -> {
      for (int served = 0; served < 4; ++served) {
        RpcNative call = new RpcNative();
        byte[] request = RpcNative.waitForRequest(call, 0);
        Check.isTrue(call.programId == JAVA_PROGRAM || call.programId == EXPORTED_PROGRAM,
            "program of call " + call.programId);
        Check.isTrue(call.binding != 0 && call.context != 0, "handles of call");
        Check.equal(4, call.peerIp.length, "IPv4 peer");
        Check.isTrue(!call.isCrossClusterCall && !call.isLocal, "a call of this cluster");
        // A plain binding carries no credentials and names no limit.
        Check.isTrue(call.credsArray == null, "no credentials on a plain binding");
        Check.isTrue(call.allowsImpersonation, "a plain binding may act for others");
        Check.equal(0, call.serverIdx, "slot of the call");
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
    int[] programs = {JAVA_PROGRAM, JAVA_PROGRAM, EXPORTED_PROGRAM};
    for (int i = 0; i < programs.length; ++i) {
      byte[] request = ("call " + i).getBytes("UTF-8");
      byte[] expected = new StringBuilder("call " + i).reverse().toString().getBytes("UTF-8");
      Check.equal(expected, LoopbackCalls.call(port, programs[i], REVERSE, request),
          "library call " + i + " reversed by Java");
    }
    Check.equal(null, LoopbackCalls.call(port, JAVA_PROGRAM, REJECT, new byte[] {9}),
        "rejected call");
    server.join();
  }

  // doNotTimeout marks the binding, not its requests: the header a Java
  // listener reads off its socket (decoded by protoc) asks for no
  // exemption from the server's time-outs, and the procedure is the one
  // called.
  static void patientBindingSendsOrdinaryRequests() throws Exception {
    ServerSocket listener = new ServerSocket(0, 1, InetAddress.getLoopbackAddress());
    long binding = RpcNative.createBindingFor(LOOPBACK, listener.getLocalPort(), null, 1);
    Check.isTrue(binding != 0, "binding to a Java listener");
    RpcNative.doNotTimeout(binding);
    Outcome outcome = new Outcome();
    Thread caller = call(binding, "patient", outcome);
    byte[] header;
    try (Socket peer = listener.accept()) {
      // The plain prefix: total length, header length (big-endian),
      // message length, two check bytes.
      DataInputStream in = new DataInputStream(peer.getInputStream());
      byte[] prefix = new byte[11];
      in.readFully(prefix);
      header = new byte[((prefix[4] & 0xff) << 8) | (prefix[5] & 0xff)];
      in.readFully(header);
    } finally {
      listener.close();  // nothing to reconnect to: the call ends now
    }
    caller.join();
    Check.equal(null, outcome.reply, "the call ended with its connection");
    String sent = Protoc.decode("rpcheader.proto", "tesk.fs.RpcHeader", header);
    Check.equal("[" + ((HOLDING_PROGRAM << 16) | 1) + "]",
        Protoc.values(sent, "progproc").toString(), "program and procedure of " + sent);
    Check.isTrue(Protoc.values(sent, "notimeout").isEmpty(), "no noTimeout in " + sent);
  }

  static final class Outcome {
    byte[] reply;
  }

  static Thread call(long binding, String text, Outcome outcome) {
    Thread thread = new Thread(() -> {
      try {
        outcome.reply = RpcNative.sendRequest(binding, HOLDING_PROGRAM, 1, text.getBytes("UTF-8"));
      } catch (Exception other) {
        Check.fail("unexpected " + other);
      }
    });
    thread.start();
    return thread;
  }

  // Two calls to a program that holds them, with the shortest call
  // time-out a program may set (30 s over its three tries: 9 s a call).
  // The call of the binding marked doNotTimeout, sent first, lives on past
  // the other one's time-out and gets its reply.
  static void callsThatNeverTimeOut(int port) throws Exception {
    Check.equal(0, FileHooks.cSetRpcTimeout(30), "call time-out set");
    Check.isTrue(RpcNative.registerProgramId(HOLDING_PROGRAM, 0), "holding program");
    BlockingQueue<RpcNative> held = new LinkedBlockingQueue<>();
    Thread server = new Thread(() -> {
      for (int i = 0; i < 2; ++i) {
        RpcNative call = new RpcNative();
        RpcNative.waitForRequest(call, 0);
        held.add(call);
      }
    });
    server.start();
    long patient = RpcNative.createBindingFor2(LOOPBACK, port, null, 1, NO_LOCAL_BINDING);
    long ordinary = RpcNative.createBindingForIpsWithSrcPort2(new byte[][] {LOOPBACK}, port, 7003,
        null, 1, NO_LOCAL_BINDING);
    Check.isTrue(patient != 0 && ordinary != 0 && patient != ordinary, "two bindings");
    RpcNative.doNotTimeout(patient);
    Outcome waited = new Outcome();
    Outcome dropped = new Outcome();
    Thread first = call(patient, "patient", waited);
    RpcNative patientCall = held.take();
    Thread second = call(ordinary, "ordinary", dropped);
    RpcNative[] calls = {patientCall, held.take()};
    server.join();
    second.join();
    // The ordinary call ended, with no reply, while both were held.
    Check.equal(null, dropped.reply, "the ordinary call timed out");
    for (RpcNative call : calls) {
      RpcNative.sendReply(call.binding, call.context, "answered".getBytes("UTF-8"));
    }
    first.join();
    Check.equal("answered".getBytes("UTF-8"), waited.reply,
        "the patient call was never timed out and got its reply");
  }
}
