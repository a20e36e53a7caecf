package com.tesk.fs.jni;

import java.nio.ByteBuffer;

// One cached page of an open file as the natives read it.
public class Page {
  public boolean isCompressed;
  public ByteBuffer bbuf;
  public int validStart;
  public int validLen;
  public long pageId;

  public Page() {}
}
