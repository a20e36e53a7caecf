package com.tesk.fs.jni;

import java.nio.ByteBuffer;

// A row read back: its bytes, and per family its id and start offset.
public class TeskResult {
  public byte[] bufBytes;
  public int bufSize;
  public int keyLength;
  public int[] familyOffsets;
  public int[] cfIds;
  public boolean isDelete;
  public ByteBuffer bbuf;
}
