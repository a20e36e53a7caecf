// Native hooks of com.tesk.jnitest.StreamHooks (see StreamHooks.java).
#include "com_tesk_jnitest_StreamHooks.h"

#include <string>
#include <vector>

#include "fs/inode/inode.h"
#include "jni/jni_strings.h"
#include "jni_test_cluster.h"
#include "streams/row_keys.h"
#include "streams/tolvan_client.h"
#include "testcluster/programs/message_document.h"

using namespace tesk;

namespace {

// The simulated table behind a stream path.
bool StreamTable(JNIEnv *env, jstring path, testcluster::SimTable *out) {
  int err = 0;
  TolvanClient client(nullptr, &err, 0, nullptr);
  const jni::Utf8 chars(env, path);
  CachedStream *stream = nullptr;
  if (err != 0 || chars.get() == nullptr ||
      client.OpenStreamAndCache(chars.get(), false, &stream) != 0) {
    return false;
  }
  const PlainFid fid = stream->inode->primaryFid();
  client.CloseStream(stream, 0);
  client.ReleaseStreams();
  auto table = JniTestCluster()->tables().Table(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq});
  if (!table) return false;
  *out = *table;
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_StreamHooks_messages(JNIEnv *env, jclass,
                                                                          jstring path,
                                                                          jstring topic) {
  std::vector<std::string> lines;
  testcluster::SimTable table;
  const jni::Utf8 wanted(env, topic);
  if (StreamTable(env, path, &table) && wanted.get() != nullptr) {
    for (const testcluster::SimTablet &tablet : table.tablets) {
      testcluster::SimFeedTablet feed;
      if (!JniTestCluster()->stream_feeds().Find(tablet.fid.cid, tablet.fid.cinum,
                                                 tablet.fid.uniq, &feed)) {
        continue;
      }
      for (const testcluster::SimFeedRow &row : feed.rows) {
        FeedRowKeyFields fields;
        int64_t first = 0;
        if (ParseFeedRowKeySeq(row.key, &fields, &first) != kSeqAssigned ||
            fields.topic != wanted.get() || row.families.empty()) {
          continue;
        }
        std::vector<testcluster::SimMessage> messages;
        int32_t type = 0;
        testcluster::ReadMessages(row.families[0].second, &messages, &type);
        for (size_t i = 0; i < messages.size(); ++i) {
          lines.push_back(std::to_string(fields.feed) + "/" + std::to_string(first + int64_t(i)) +
                          " " + messages[i].key + "=" + messages[i].value + " h" +
                          std::to_string(messages[i].headers));
        }
      }
    }
  }
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(lines.size()), stringClass, nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    jstring line = env->NewStringUTF(lines[i].c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), line);
    env->DeleteLocalRef(line);
  }
  env->DeleteLocalRef(stringClass);
  return out;
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_StreamHooks_firstTablet(JNIEnv *env, jclass,
                                                                          jstring path) {
  testcluster::SimTable table;
  if (!StreamTable(env, path, &table) || table.tablets.empty()) return nullptr;
  const testcluster::SimFid fid = table.tablets.front().fid;
  const uint32_t ids[] = {fid.cid, fid.cinum, fid.uniq};
  return jni::NewInts(env, ids, 3);
}

}  // extern "C"
