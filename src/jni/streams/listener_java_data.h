// How the Java consumer binding moves data between native code and Java
// objects: partition lists and poll results packed into the "long_data"
// and "byte_data" arrays of a NativeData object, name lists handed to a
// "SetStringArrayElements" setter, committed offsets to a
// "SetOffsetAndMetadata" setter, and partitions read from a string array
// of full topic names with an int array of partition ids.
//
// Class, field and method ids are looked up once per process under the
// stream mutex. A member id belongs to the class it was taken from: an
// object of another class gets its own looked up, and a missing member
// makes the call do nothing (its exception cleared).
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tesk {

class ListenerResultSet;
class TolvanTopicFeed;

namespace jni {

// Looks the NativeData class up on a Java thread (its class loader finds
// the binding's classes): true when it exists.
bool CacheNativeDataClass(JNIEnv *env);
// A new NativeData object, or null (nothing pending).
jobject NewNativeData(JNIEnv *env);

// Stores `words` in "long_data" and, when `bytes` is not null, `bytes` in
// "byte_data" (left as it was otherwise); false when an array could not
// be made or the object lacks the field.
bool SetJniPollResult(JNIEnv *env, jobject target, const int64_t *words, size_t wordCount,
                      const uint8_t *bytes, size_t byteCount);
// Five words per partition (stream name length and offset, topic name
// length and offset, partition id) and the names' bytes, each stream name
// relative to the default cluster followed by its topic name.
bool FillNativeDataFromFeeds(JNIEnv *env, TolvanTopicFeed *const *partitions, uint32_t count,
                             jobject target);
// The poll's messages in the Java form of ListenerResultSet::Flatten.
bool FlattenForJni(JNIEnv *env, ListenerResultSet *set, jobject target);

// Calls the object's "SetStringArrayElements" with the texts joined, their
// lengths, `counts` (null: a null array) and their number.
void SetJniStringArray(JNIEnv *env, const std::vector<std::string> &texts,
                       const std::vector<int32_t> *counts, jobject target);
// Calls the object's "SetOffsetAndMetadata" with the metadata (null
// string without) and the offset.
void SetOffsetAndMetadata(JNIEnv *env, jobject target, int64_t offset,
                          const std::string *metadata);

using OwnedFeeds = std::vector<std::unique_ptr<TolvanTopicFeed>>;
// The partitions of `names` (full topic names) and `ids`, in order: 0, or
// 22 for null arrays, arrays of different lengths, a null name or a name
// that is not a full topic name (logged; `*out` keeps the partitions made
// before it).
int GetFeedsFromJniData(JNIEnv *env, jobjectArray names, jintArray ids, OwnedFeeds *out);
std::vector<TolvanTopicFeed *> FeedPointers(const OwnedFeeds &feeds);

// The elements of a Java string array, in order: false for a null array
// or a null element (`*nullAt` gets its index, -1 for the array itself).
bool ReadStringArray(JNIEnv *env, jobjectArray array, std::vector<std::string> *out,
                     jsize *nullAt);

}  // namespace jni
}  // namespace tesk
