package com.tesk.fs.jni;

// A commit completed: its partitions, offsets and metadata, and its error.
public interface TolvanCommitCallback {
  void onComplete(NativeData partitions, long[] offsets, String[] metadata, int error);
}
