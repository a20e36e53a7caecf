package com.tesk.fs.jni;

// One cell of a put: either a slice of a serialised cell (qualifier at
// columnOff, value at valueOff) or separate qualifier and value arrays.
public class TeskKeyValue {
  public long timestamp = Long.MAX_VALUE;
  public byte[] serializedKeyValue;
  public int columnOff;
  public int columnLen;
  public int valueOff;
  public int valueLen;
  public byte[] qualifier;
  public byte[] value;
  // First and last version of a column within its family.
  public boolean firstCell = true;
  public boolean lastCell = true;
  // Deletes only the version at timestamp.
  public boolean deleteColumn;
}
