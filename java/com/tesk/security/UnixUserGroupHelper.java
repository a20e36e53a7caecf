package com.tesk.security;

public class UnixUserGroupHelper {
  public static native int getUserId(String userName);
  public static native String getUsername(int uid);
  public static native int getGroupId(String groupName);
  public static native String getGroupname(int gid);
  public static native int[] getGroups(String userName);
  public static native String[] getGroupInfo(String groupName);
  public static native String getLoggedinUsername();
  public static native void setUID(String userName);
}
