package com.tesk.fs.jni;

public class TeskSecurityPolicy {
  public int policyID;
  public String policyName;

  public TeskSecurityPolicy(int policyID, String policyName) {
    this.policyID = policyID;
    this.policyName = policyName;
  }
}
