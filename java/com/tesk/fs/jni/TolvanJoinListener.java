package com.tesk.fs.jni;

// Group-join results: a serialized join reply (JoinGroupResponse) whose
// status and join information are the group's state the heartbeat heard.
public interface TolvanJoinListener {
  void onJoin(byte[] joinReply);
  void onRejoin(byte[] joinReply);
}
