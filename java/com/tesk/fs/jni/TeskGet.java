package com.tesk.fs.jni;

public class TeskGet {
  public TeskRowConstraint rowConstraint;
  public byte[] key;
  public TeskResult result;
  // The native result arena, given back with TeskTableTools.FreeArena.
  public long arenaAddr;
  public byte[] filter;
  public boolean isEncodedResult;
}
