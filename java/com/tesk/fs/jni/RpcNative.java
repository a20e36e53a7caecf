package com.tesk.fs.jni;

// Raw RPC: requests, replies and credentials as bytes. An instance is the
// request object that waitForRequest fills.
public class RpcNative {
  public long binding;
  public long context;
  public int programId;
  public int procedureId;
  public int bindingEpoch;
  public boolean allowsImpersonation;
  public boolean isCrossClusterCall;
  public boolean isLocal;
  public long seqNum;
  public int serverIdx;
  public byte[] peerIp;
  public int peerPort;
  public byte[] credsArray;

  public static native int init(int port, String clusterName);
  public static native int initAndExport(int port, String clusterName, int[] programIds);
  public static native int initServer(int slot, int port, String clusterName);
  public static native int initAndExportServer(String serviceName, int slot, int port,
      String clusterName, int[] programIds, long ipStatsTable, int ipStatsTableSize);
  public static native void initializeRpcGuts(long statsArea);
  public static native boolean registerProgramId(int programId, int slot);
  public static native long createBindingFor(byte[] ip, int port, String clusterName, int keyType);
  public static native long createBindingFor2(byte[] ip, int port, String clusterName, int keyType,
      int flags);
  public static native long createBindingOnServerFor(byte[] ip, int port, String clusterName,
      int keyType, int rpcModuleIdx);
  public static native long createBindingForIps(byte[][] ips, int port, String clusterName,
      int keyType);
  public static native long createBindingForIps2(byte[][] ips, int port, String clusterName,
      int keyType, int flags);
  public static native long createBindingForIpsWithSrcPort(byte[][] ips, int port, int srcPort,
      String clusterName, int keyType);
  public static native long createBindingForIpsWithSrcPort2(byte[][] ips, int port, int srcPort,
      String clusterName, int keyType, int flags);
  public static native int closeBinding(long binding);
  public static native void doNotTimeout(long binding);
  public static native void setAllowImpersonation(long binding);
  public static native long getIpPortFromBinding(long binding);
  public static native byte[] getTicketFromContext(long binding);
  public static native byte[] sendRequest(long binding, int program, int procedure, byte[] request);
  public static native byte[] waitForRequest(Object request, int slot);
  public static native void sendReply(long binding, long context, byte[] reply);
  public static native void sendReplyAsync(long binding, long context, byte[] reply,
      boolean isError);
  public static native int rejectCall(long binding, long context);
  public static native void shrinkSlabs();
  public static native void copyRpcSlabInfo();
  public static native int getIPStatSize();
}
