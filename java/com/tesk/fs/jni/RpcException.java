package com.tesk.fs.jni;

import java.io.IOException;

// A raw RPC that failed: the error number of the transport.
public class RpcException extends IOException {
  public final int errno;

  public RpcException(String message, int errno) {
    super(message);
    this.errno = errno;
  }
}
