package com.tesk.jnitest;

import com.tesk.fs.jni.RpcNative;

// Calls of the library's client (RPC slot 0) to a program on
// 127.0.0.1:port, through the raw RPC natives a Java program uses.
final class LoopbackCalls {
  static final byte[] LOOPBACK = {127, 0, 0, 1};
  // The binding reaches the port over the network even when the port is
  // this process's own.
  static final int NO_LOCAL_BINDING = 0x200;

  private LoopbackCalls() {}

  // The reply; null when the call failed (or its reply was empty).
  static byte[] call(int port, int program, int procedure, byte[] request) {
    long binding = RpcNative.createBindingFor2(LOOPBACK, port, null, 1, NO_LOCAL_BINDING);
    Check.isTrue(binding != 0, "binding to port " + port);
    return RpcNative.sendRequest(binding, program, procedure, request);
  }
}
