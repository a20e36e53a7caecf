package com.tesk.fs.jni;

// The topics a topic refresher found (one entry per topic).
public interface TolvanTopicRefreshListener {
  void updatedTopics(NativeData topics);
}
