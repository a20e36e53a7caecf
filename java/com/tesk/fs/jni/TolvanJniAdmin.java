package com.tesk.fs.jni;

// Stream administration over a native handle: streams created from a
// serialized stream descriptor, topics created, edited, deleted and
// compacted, and topic metadata and feed statistics returned serialized.
// The byte-array natives answer null with the error in the int field
// "error" of the result object.
public class TolvanJniAdmin {
  public native long OpenAdmin(TeskUserInfo userInfo);
  public native void CloseAdmin(long admin);
  public native int CreateStream(long admin, String path, byte[] descriptor,
      TeskUserInfo userInfo);
  public native int CreateTopic(long admin, String topicFullName, int numFeeds,
      int timestampType);
  public native int CreateTopicWithDefaultFeeds(long admin, String topicFullName,
      int timestampType);
  public native int DeleteTopic(long admin, String topicFullName);
  public native int EditTopic(long admin, String topicFullName, int numFeeds,
      int timestampType);
  public native int CompactTopic(long admin, String topicFullName);
  public native byte[] GetTopicMetaEntry(long admin, String topicFullName, Object result);
  public native byte[] StatFeedsOnTablet(long admin, String streamPath, int cid, int cinum,
      int uniq, Object result, TeskUserInfo userInfo);
  public native byte[] StatTopicFeed(long admin, String topicFullName, int partitionId,
      boolean lastRowOnly, Object result);
}
