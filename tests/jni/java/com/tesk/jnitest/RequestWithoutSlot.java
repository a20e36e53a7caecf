package com.tesk.jnitest;

// A request object lacking the "serverIdx" field the raw-RPC natives fill.
final class RequestWithoutSlot {
  long binding;
  long context;
  int programId;
  int procedureId;
  int bindingEpoch;
  boolean allowsImpersonation;
  boolean isCrossClusterCall;
  boolean isLocal;
  long seqNum;
  byte[] peerIp;
  int peerPort;
  byte[] credsArray;
}
