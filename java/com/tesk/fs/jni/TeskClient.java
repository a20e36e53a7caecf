package com.tesk.fs.jni;

// The file-system client of one cluster: the native client is held as a
// number that every other native takes back.
public class TeskClient {
  // Location servers: addresses (4 or 16 bytes each), the port of each
  // address, and per host how many of the addresses are its own.
  public native long OpenClient(String clusterName, byte[][] ips, int[] ports, long[] ipCounts,
      String defaultText, boolean flag, FennClientInitParams params, Object result);
  public native long OpenClient2(String clusterName, byte[][] ips, int[] ports, long[] ipCounts,
      String defaultText, boolean flag, FennClientInitParams params, String buildVersion,
      String patchVersion, boolean bailOutOnMismatch, Object result);
  public native void CloseClient(long client);
}
