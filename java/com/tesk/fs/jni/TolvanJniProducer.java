package com.tesk.fs.jni;

// The stream producer of a Java application over a native producer whose
// address is clntPtr. Records go down in batches packed into one byte
// array; their outcomes come back through handleJniCallbacks and topic
// changes through handleJniTopicMetadata, on native threads.
public class TolvanJniProducer {
  public long clntPtr;
  // Topics the producer last reported: name -> partition count (0: gone).
  public final java.util.Map<String, Integer> topics = new java.util.concurrent.ConcurrentHashMap<>();
  public final java.util.concurrent.atomic.AtomicInteger callbackCalls =
      new java.util.concurrent.atomic.AtomicInteger();

  public native long OpenProducer(String clientId, int rpcTimeoutMs, boolean hardMount,
      boolean parallelFlushersPerPartition, boolean enableIdempotence, long bufferMemory,
      long bufferMaxTimeMs, long metadataMaxAgeMs, String unused, TeskUserInfo userInfo);
  public native int Send(long clntPtr, long callIdentity, byte[] data, int dataLength,
      int[] boundaries, int[] partitions, long[] timestamps, int[] headerCounts,
      TolvanProducerResult[] results, int recordCount);
  public native int Flush(long clntPtr);
  public native void CloseProducer(long clntPtr);
  public native int GetTopicInfo(long clntPtr, String topicFullName);
  public native String GetDefaultClusterPath(long clntPtr);

  // The outcomes of `count` records of one partition.
  public void handleJniCallbacks(int count, long[] offsets, long[] timestamps,
      TolvanProducerResult[] results, int partition, int error) {
    callbackCalls.incrementAndGet();
    for (int i = 0; i < count; ++i) {
      synchronized (results[i]) {
        results[i].partition = partition;
        results[i].offset = offsets[i];
        results[i].timestamp = timestamps[i];
        results[i].error = error;
        results[i].done = true;
        results[i].notifyAll();
      }
    }
  }

  // A send refused as a whole (no producer): every record with `error`.
  public void handleJniCallbacks(long[] offsets, TolvanProducerResult[] results, int error,
      int count) {
    callbackCalls.incrementAndGet();
    for (int i = 0; i < count && i < results.length; ++i) {
      synchronized (results[i]) {
        results[i].offset = offsets[i];
        results[i].error = error;
        results[i].done = true;
        results[i].notifyAll();
      }
    }
  }

  public void handleJniTopicMetadata(String names, int[] lengths, int[] counts, int count) {
    int at = 0;
    for (int i = 0; i < count; ++i) {
      topics.put(names.substring(at, at + lengths[i]), counts[i]);
      at += lengths[i];
    }
  }
}
