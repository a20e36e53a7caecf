package com.tesk.jnitest;

public final class GetRow {
  public byte[] key = {1};
  public long arenaAddr = 0x123456789abcdefL;
  public byte[] filter;
  public boolean isEncodedResult;
}
