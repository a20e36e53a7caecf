package com.tesk.fs.jni;

public final class TeskConstants {
  private TeskConstants() {}

  // The kind byte of a put (TeskPut.type).
  public static final class PutConstants {
    private PutConstants() {}

    public static final byte TYPE_PUT_ROW = 0;
    public static final byte TYPE_PUT_ROW_ASYNC = 1;
    public static final byte TYPE_PUT_ROW_BUFFERED = 2;
    public static final byte TYPE_DELETE_ROW = 17;
    public static final byte TYPE_DELETE_ROW_ASYNC = 18;
    public static final byte TYPE_DELETE_ROW_BUFFERED = 19;
    public static final byte TYPE_DELETE_CELLS = 20;
    public static final byte TYPE_DELETE_COLUMNS_ASYNC = 24;
    public static final byte TYPE_DELETE_CELLS_BUFFERED = 25;
    public static final byte TYPE_DELETE_VERSIONS_ASYNC = 28;
  }
}
