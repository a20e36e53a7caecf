/*
 * Keeps one atomically replaceable write function and hands it out only while the asyncDataPath
 * setting is on; otherwise callers get null.
 */
#include "hdfs/async_library_write.h"

#include <atomic>

#include "async/data/library_write.h"
#include "fs/client/client_settings.h"

namespace tesk {

namespace {

std::atomic<AsyncLibraryWriteFn> installed{AsyncLibraryWrite};

}  // namespace

void SetAsyncLibraryWrite(AsyncLibraryWriteFn write) { installed.store(write); }

AsyncLibraryWriteFn AsyncLibraryWriteInUse() {
  return Settings().asyncDataPath ? installed.load() : nullptr;
}

}  // namespace tesk
