package com.tesk.fs.jni;

// The Java caller's identity as the natives read and update it.
public class TeskUserInfo {
  public String userName;
  public String fullUserName;
  private boolean impersonated;
  private int userId;
  private int[] groupIds;
  private byte[] encryptedImpersonationMsg;

  public TeskUserInfo(String userName, String fullUserName, boolean impersonated) {
    this.userName = userName;
    this.fullUserName = fullUserName;
    this.impersonated = impersonated;
  }

  public boolean IsImpersonatedUser() { return impersonated; }
  public void SetUserID(int id) { userId = id; }
  public int GetUserID() { return userId; }
  public void SetGroupIDList(int[] ids) { groupIds = ids; }
  public int[] GetGroupIDList() { return groupIds; }
  public void SetEncryptedImpersonationMsg(byte[] msg) { encryptedImpersonationMsg = msg; }
  public byte[] GetEncryptedImpersonationMsg() { return encryptedImpersonationMsg; }
}
