package com.tesk.fs.jni;

public class IPPort {
  public byte[][] ips;
  public int port;

  public IPPort() {}
}
