package com.tesk.fs.jni;

// Group-join results: the serialized join information of the group.
public interface TolvanJoinListener {
  void onJoin(byte[] joinInfo);
  void onRejoin(byte[] joinInfo);
}
