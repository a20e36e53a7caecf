package com.tesk.fs.jni;

import java.nio.ByteBuffer;

// A row for TeskTableTools.BulkLoaderAppendEncoded whose families the Java
// side encoded already: one record per family (null deletes the family).
// The natives read the fields by name on each row's class.
public class TeskEncodedRow {
  public byte[] key;
  public int[] familyIdList;
  public ByteBuffer[] recordList;
  public int nFamilies;

  public TeskEncodedRow() {}

  public TeskEncodedRow(byte[] key, int[] familyIds, ByteBuffer[] records) {
    this.key = key;
    this.familyIdList = familyIds;
    this.recordList = records;
    this.nFamilies = familyIds.length;
  }
}
