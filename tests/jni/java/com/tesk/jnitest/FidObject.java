package com.tesk.jnitest;

// A Java file-id object as the natives read it.
final class FidObject {
  int cid;
  int cinum;
  int uniq;
  long offset;

  FidObject(int cid, int cinum, int uniq, long offset) {
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.offset = offset;
  }
}
