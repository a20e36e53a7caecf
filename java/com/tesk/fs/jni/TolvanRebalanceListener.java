package com.tesk.fs.jni;

// Partitions assigned to and revoked from a subscription.
public interface TolvanRebalanceListener {
  void onPartitionsAssigned(NativeData partitions);
  void onPartitionsRevoked(NativeData partitions);
}
