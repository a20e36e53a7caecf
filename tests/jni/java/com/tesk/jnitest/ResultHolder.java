package com.tesk.jnitest;

// The fields a native writes its outcome into.
public final class ResultHolder {
  public int error;
  public int securityPolicyId;
  public long fileptr;
  public String trailpath;
  public String fid;
}
