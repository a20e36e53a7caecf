package com.tesk.jnitest;

// A user-information class that lacks "SetGroupIDList".
public final class UserInfoWithoutGroupSetter {
  public String userName = "jni.partial";
  public String fullUserName = "jni.partial";

  public boolean IsImpersonatedUser() { return true; }
  public void SetUserID(int id) {}
  public int GetUserID() { return 4711; }
  public int[] GetGroupIDList() { return null; }
  public void SetEncryptedImpersonationMsg(byte[] msg) {}
  public byte[] GetEncryptedImpersonationMsg() { return null; }
}
