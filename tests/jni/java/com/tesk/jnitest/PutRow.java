package com.tesk.jnitest;

// A put row class without the "next" member.
public final class PutRow {
  public int numCells;
  public int numFamilies;
  public byte[] key;
  public int[] encLimits;
}
