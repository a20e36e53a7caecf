package com.tesk.fs.jni;

public class GatewaySource {
  public int source;

  public GatewaySource() {}
}
