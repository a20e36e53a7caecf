package com.tesk.fs.jni;

// The stream consumer of a Java application over a native consumer whose
// address OpenListener returns (0: none). Partitions go down as full topic
// names ("/stream:topic") with partition ids of the same index; partition
// lists and poll results come back packed in NativeData objects, name lists
// and committed offsets through the setters of the result object. The
// natives never throw: they answer an error number (22 for a bad handle or
// argument).
//
// Listeners are plain objects with the methods the natives call, on native
// threads: onPartitionsAssigned / onPartitionsRevoked (NativeData) for
// rebalances, onComplete (NativeData, long[], String[], int) for commits,
// updatedTopics (NativeData) for topic refreshers, onJoin / onRejoin
// (byte[]) for group joins; see the interfaces beside this class.
public class TolvanJniListener {
  public long clntPtr;

  public native long OpenListener(String clientId, String groupId, int rpcTimeoutMs,
      boolean hardMount, boolean enableAutoCommit, long autoCommitIntervalMs,
      Object commitCallback, long metadataMaxAgeMs, int maxPartitionFetchBytes,
      int fetchMaxBytes, int fetchMinBytes, int fetchMaxWaitMs, String autoOffsetReset,
      String defaultStream, long bufferMemory, boolean negativeOffsetRecordOnEof,
      Object userInfo, int cdcOpenFormatType, int maxPollRecords);
  public native void CloseListener(long clntPtr, long timeoutMs);

  public native int SubscribeTopics(long clntPtr, String[] topics, Object rebalanceListener);
  public native int SubscribeRegex(long clntPtr, String regex, Object rebalanceListener);
  public native int AssignFeeds(long clntPtr, String[] topics, int[] partitions);
  public native int Unsubscribe(long clntPtr);
  public native int AssignmentList(long clntPtr, NativeData result);
  public native int SubscriptionList(long clntPtr, Object result);

  public native int Poll(long clntPtr, long timeoutMs, NativeData result);
  public native void Wakeup(long clntPtr);

  public native int Commit(long clntPtr, String[] topics, int[] partitions, long[] offsets,
      String[] metadata, boolean sync, Object commitCallback);
  public native int CommitAll(long clntPtr, boolean sync, Object commitCallback);
  public native int QueryCursor(long clntPtr, String topic, int partition, Object result);
  public native int QueryPosition(long clntPtr, String topic, int partition, NativeData result);

  public native int Seek(long clntPtr, String[] topics, int[] partitions, long[] offsets);
  public native int Pause(long clntPtr, String[] topics, int[] partitions);
  public native int Resume(long clntPtr, String[] topics, int[] partitions);
  public native int Paused(long clntPtr, NativeData result);

  public native int EndOffsets(long clntPtr, String[] topics, int[] partitions, long[] offsets,
      int timeoutMs);
  public native int OffsetsForTimes(long clntPtr, String[] topics, int[] partitions,
      int timeoutMs, long[] timestamps, long[] offsets, long[] messageTimestamps);
  public native int GetTopicInfo(long clntPtr, String topic);
  public native int GetTopicsFromStream(long clntPtr, String stream, Object result);

  public native byte[] Join(long clntPtr, byte[] joinGroupDesc, Object joinListener);
  public native int TopicRefresherList(long clntPtr, String[] topics, Object refresherListener);
  public native int TopicRefresherRegex(long clntPtr, String regex, Object refresherListener);
}
