// The steps every table native shares: the table check of the Java table
// handle, the background-error check, the caller's user on the thread, the
// stale-path drop and the slow-operation line.
#pragma once

#include <jni.h>

#include <string>

#include "table/get/slow_op_timer.h"

namespace tesk {

class FennClient;
class Inode;
class TableHandle;

namespace jni {

// A Java table handle checked: `table` is set only for an inode handed to
// Java that is still valid and is a table (kvstore type, table or index
// table store type) opened as one.
struct JavaTable {
  FennClient *client = nullptr;
  Inode *inode = nullptr;
  TableHandle *table = nullptr;
  // The handle names an inode handed to Java (a table or not).
  bool held = false;
  bool ok() const { return table != nullptr; }
  // "cid.cinum.uniq" of the handle's inode, else the handle's number.
  std::string fid() const;
  // The table's path text ("(nil)" unchecked).
  const char *path() const;
  bool isJson() const;
};
JavaTable CheckJavaTable(jlong client, jlong table);

// The caller's user on this thread: 0, -1 or -13 (logged).
int SetTableUser(JNIEnv *env, FennClient *client, jobject user);

// A common-layer result of 116 drops the table's path from the caches.
void ForgetIfStale(const JavaTable &table, int result);

// The slow-operation line of a get or an update-and-get when the timer
// says it is due, naming the tablet of `key` when that is found (none
// when the key is empty).
enum class SlowOperation { kGet, kUpdateAndGet };
void SlowOperationLine(const SlowOpTimer &timer, SlowOperation op, const JavaTable &table,
                       const std::string &key);

// Java handles of native objects (scanners, trackers) that only count while
// registered: a forged or closed handle is refused.
void RegisterJavaHandle(const void *object);
bool JavaHandleHeld(const void *object);
bool TakeJavaHandle(const void *object);

}  // namespace jni
}  // namespace tesk
