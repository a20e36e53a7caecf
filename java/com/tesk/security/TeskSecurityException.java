package com.tesk.security;

public class TeskSecurityException extends Exception {
  public TeskSecurityException(String message) { super(message); }
}
