package com.tesk.fs.jni;

// The projection of a get, scan or increment.
public class TeskRowConstraint {
  public int[] families;
  public int[] columnsPerFamily;
  public byte[][] columns;
  public int numFamilies;
  public int numColumns;
  public int maxVersions = 1;
  public long minStamp = Long.MIN_VALUE + 1;
  public long maxStamp = Long.MAX_VALUE;
  public boolean getDeletes;
  public boolean idOnlyProjection;
  public boolean readAllCfs;
  public int[] componentsOrdinalProjected;
  public int numComponentsOrdinalProjected;
  public boolean readAllComponents;
}
