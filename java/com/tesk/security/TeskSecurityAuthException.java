package com.tesk.security;

public class TeskSecurityAuthException extends TeskSecurityException {
  public TeskSecurityAuthException(String message) { super(message); }
}
