package com.tesk.jnitest;

import com.tesk.fs.jni.RpcException;
import com.tesk.fs.jni.RpcNative;

// Calls of the library's client (RPC slot 0) to a program on
// 127.0.0.1:port, through the raw RPC natives a Java program uses.
final class LoopbackCalls {
  static final byte[] LOOPBACK = {127, 0, 0, 1};
  // The binding reaches the port over the network even when the port is
  // this process's own.
  static final int NO_LOCAL_BINDING = 0x200;

  private LoopbackCalls() {}

  // The error (0), with the reply in reply[0].
  static int call(int port, int program, int procedure, byte[] request, byte[][] reply) {
    long binding = RpcNative.createBindingFor2(LOOPBACK, port, null, 1, NO_LOCAL_BINDING);
    Check.isTrue(binding != 0, "binding to port " + port);
    try {
      reply[0] = RpcNative.sendRequest(binding, program, procedure, request);
      return 0;
    } catch (RpcException failure) {
      return failure.errno;
    }
  }
}
