// What the table natives of TeskClient share: the table path (or table
// fid text) read from Java, the caller made the thread's user, the table
// opened for the length of the call and released (flushed) on every path,
// and the outcome written into the Java result object with the open's
// trail path.
#pragma once

#include <jni.h>

#include <string>

#include "error.pb.h"
#include "fs/cache/plain_fid.h"
#include "jni/jni_strings.h"

namespace tesk {

class FennClient;
class Inode;
class NamespaceClient;
class TableHandle;

namespace jni {

class TableCall {
 public:
  TableCall(JNIEnv *env, jlong client, jstring path);
  ~TableCall();
  TableCall(const TableCall &) = delete;
  TableCall &operator=(const TableCall &) = delete;

  // Whether the path's characters could be had; else 22 is kept and
  // `nullPath` (Java gave null) or `noChars` is logged.
  bool PathRead(jstring path, const char *nullPath, const char *noChars);
  // The path's characters (null when Java gave none).
  const char *path() const { return path_.get(); }
  size_t pathSize() const { return path_.size(); }
  FennClient *client() const { return client_; }
  NamespaceClient *ops() const { return ops_; }

  // The caller's identity, then the table at the path: 0 or the status
  // (kept).
  int Open(jobject user);
  // The same with the table of `fid` (no trail path).
  int OpenFid(jobject user, const PlainFid &fid);
  // The caller's identity, then the fid parsed from `fidText` (22 when it
  // is not "%u.%u.%u"), then its table.
  int OpenFidText(jobject user, const char *fidText);
  Inode *inode() const { return inode_; }
  TableHandle *table() const;
  const PlainFid &fid() const { return fid_; }

  // The table is released without flushing its buffered puts.
  void NoFlushOnClose() { flushOnClose_ = false; }
  // Keeps the table open past the call: the inode, handed to Java.
  Inode *KeepOpen();

  int status() const { return status_; }
  int Fail(int status) { return status_ = status; }
  // A failure (made positive) into `result`, with the trail for 136;
  // nothing on success.
  void Report(jobject result);
  // The same, but an extended error with a code that is not 0 reports
  // that code and its security-policy id instead.
  void Report(jobject result, const fs::ExtendedError &extended);

 private:
  JNIEnv *env_;
  FennClient *client_;
  NamespaceClient *ops_;
  Utf8 path_;
  Inode *inode_ = nullptr;
  PlainFid fid_;
  std::string trail_;
  int status_ = 0;
  bool flushOnClose_ = true;
};

// A "%u.%u.%u" Java string as a fid: 0, 22 for no characters or another
// text (logged with `what`).
int JavaFidText(JNIEnv *env, jstring text, PlainFid *fid, const char *what);

// Tablets the listing natives have received, over the process's life.
uint64_t JniTabletsListed();

// The index table of `indexFid` when one is given, else the table at the
// call's path: 0 or the status (kept in `call`).
int OpenPathOrIndex(JNIEnv *env, TableCall &call, jstring indexFid, jobject user,
                    const char *what);

}  // namespace jni
}  // namespace tesk
