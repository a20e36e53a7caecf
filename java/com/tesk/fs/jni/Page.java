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

  // Gives the page an 8 KiB direct buffer (capacity at most 8192) unless
  // it has one: whether it came from the page pool.
  public native boolean allocateByteBuf(int capacity, boolean fromPool, boolean readAhead);
  // Gives back a buffer of allocateByteBuf to the store it came from and
  // clears bbuf when it is this page's buffer; other buffers are left
  // alone. Always 0.
  public native int releaseMemory(ByteBuffer buffer, boolean toPool, boolean readAhead);
  // Pages are never compressed here: 0.
  public native int decompress();
}
