package com.tesk.fs.jni;

// Partition lists and poll results packed by the natives: words in
// long_data, name and message bytes in byte_data; name lists and committed
// offsets handed over through the two setters.
public class NativeData {
  public long[] long_data;
  public byte[] byte_data;
  public String names;
  public int[] nameLengths;
  public int[] counts;
  public int nameCount;
  public String metadata;
  public long offset = -1;

  public NativeData() {}

  public void SetStringArrayElements(String names, int[] lengths, int[] counts, int count) {
    this.names = names;
    this.nameLengths = lengths;
    this.counts = counts;
    this.nameCount = count;
  }

  public void SetOffsetAndMetadata(String metadata, long offset) {
    this.metadata = metadata;
    this.offset = offset;
  }
}
