// Native hooks of com.tesk.jnitest.TableHooks (see TableHooks.java): the
// hb_* C API of the library on a connection of its own, reading and writing
// the tables the table natives use.
#include "com_tesk_jnitest_TableHooks.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "hook_support.h"
#include "tesk/hbase.h"

using tesk_hooks::JavaBytes;
using tesk_hooks::Utf;

namespace {

// The pointer borrows from the string, which must outlive its use and stay unchanged. The length
// is passed separately at each call, so zero bytes in keys and values are kept.
const unsigned char *Raw(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

// One hb_* connection and client for one call.
struct HbClient {
  // Both start as null so that the destructor can tell how far the constructor got.
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  HbClient() {
    // Without a connection no client is attempted and it stays null, which is why the hooks need
    // to test only the client.
    if (hb_connection_create(nullptr, nullptr, &connection) == 0) {
      hb_client_create(connection, &client);
    }
  }
  ~HbClient() {
    if (client != nullptr) {
      // The destroy reports its end through the callback, which writes to this local promise.
      // Leaving without the wait would let the callback use a dead object, and would let the
      // connection go while its client is still closing.
      std::promise<int> destroyed;
      hb_client_destroy(
          client,
          [](int32_t err, hb_client_t, void *p) {
            static_cast<std::promise<int> *>(p)->set_value(err);
          },
          &destroyed);
      destroyed.get_future().wait();
    }
    // Comes after the client, which was created from this connection.
    if (connection != nullptr) hb_connection_destroy(connection);
  }
};

// One cell put through hb_* (at `ts`, or at the server's time for
// HB_LATEST_TIMESTAMP) and sent unbuffered: the send's status, or -1 when
// the put cannot be made.
int SendOneCell(const HbClient &hb, const std::string &table, const std::string &row,
                const std::string &family, const std::string &column, const std::string &value,
                int64_t ts = HB_LATEST_TIMESTAMP) {
  hb_put_t put = nullptr;
  // On this failure nothing has been sent.
  if (hb_put_create(Raw(row), row.size(), &put) != 0) return -1;
  // The marker is not passed on as a timestamp; it selects the call that takes none.
  if (ts == HB_LATEST_TIMESTAMP) {
    hb_put_add_column(put, Raw(family), family.size(), Raw(column), column.size(), Raw(value),
                      value.size());
  } else {
    hb_put_add_ts_column(put, Raw(family), family.size(), Raw(column), column.size(),
                         Raw(value), value.size(), ts);
  }
  hb_mutation_set_table(put, table.data(), table.size());
  // The wait below needs the callback of this very put, so the put must not sit in a client buffer
  // waiting for others to join it.
  hb_mutation_set_bufferable(put, false);
  std::promise<int> sent;
  hb_mutation_send(
      hb.client, put,
      [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t, void *p) {
        // The lambda captures nothing, as it has to convert to a plain C function pointer; the
        // promise comes back through the last argument.
        static_cast<std::promise<int> *>(p)->set_value(err);
      },
      &sent);
  // Blocks until the callback has run, which keeps the promise, the put and the strings it was
  // built from alive for the whole send.
  const int rc = sent.get_future().get();
  hb_mutation_destroy(put);
  return rc;
}

}  // namespace

extern "C" {

// The increment native of the shipped library, called here as a C caller
// would call it.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_IncrementRPC(JNIEnv *, jclass, jlong,
                                                                        jlong, jobject, jboolean,
                                                                        jobject);

// Calling the native directly from C++ gives it no JNI frame of its own: local references it
// leaves behind stay until this hook returns, so they add up over all the rounds. Called from
// Java, each round would have its own frame.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TableHooks_incrementInOneFrame(
    JNIEnv *env, jclass self, jlong client, jlong table, jobject increment, jint times) {
  for (jint i = 0; i < times; ++i) {
    const jint rc = Java_com_tesk_fs_jni_TeskTableTools_IncrementRPC(env, self, client, table,
                                                                     increment, true, nullptr);
    // Stops at the first status other than 0 and returns it. With times at 0 nothing is called and
    // the result is 0.
    if (rc != 0) return rc;
  }
  return 0;
}

// Returns the status of the send, 0 for success, or -1 when there is no client or the put cannot
// be made.
JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TableHooks_cPut(JNIEnv *env, jclass, jstring path,
                                                            jbyteArray key, jstring family,
                                                            jbyteArray qualifier,
                                                            jbyteArray value) {
  const std::string table = Utf(env, path), row = tesk_hooks::Bytes(env, key),
                    cf = Utf(env, family), column = tesk_hooks::Bytes(env, qualifier),
                    data = tesk_hooks::Bytes(env, value);
  HbClient hb;
  if (hb.client == nullptr) return -1;
  return SendOneCell(hb, table, row, cf, column, data);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TableHooks_cPutAt(JNIEnv *env, jclass,
                                                              jstring path, jbyteArray key,
                                                              jstring family,
                                                              jbyteArray qualifier,
                                                              jbyteArray value, jlong ts) {
  HbClient hb;
  if (hb.client == nullptr) return -1;
  // The converted arguments are temporaries that live until SendOneCell returns, and it returns
  // only after the callback, so the pointers taken by Raw hold throughout. A ts equal to
  // HB_LATEST_TIMESTAMP behaves as in cPut.
  return SendOneCell(hb, Utf(env, path), tesk_hooks::Bytes(env, key), Utf(env, family),
                     tesk_hooks::Bytes(env, qualifier), tesk_hooks::Bytes(env, value), ts);
}

}  // extern "C"

namespace {

// The row through hb_get_send with up to `versions` versions of each
// column (0: the default): the send's status; `*result` the row or null.
int GetRow(const HbClient &hb, const std::string &table, const std::string &row,
           int32_t versions, hb_result_t *result) {
  *result = nullptr;
  hb_get_t get = nullptr;
  // The row was set to null before this, so a caller can test it after the early returns as well.
  if (hb_get_create(Raw(row), row.size(), &get) != 0) return -1;
  hb_get_set_table(get, table.data(), table.size());
  if (versions != 0 && hb_get_set_num_versions(get, versions) != 0) {
    // Not yet sent, so no callback will come and the get is destroyed right here.
    hb_get_destroy(get);
    return -1;
  }
  // Carries both the status and the row out of the callback; it lives on this stack, which the
  // wait below keeps in place.
  struct Outcome {
    std::promise<int> done;
    hb_result_t result = nullptr;
  } outcome;
  hb_get_send(
      hb.client, get,
      [](int32_t err, hb_client_t, hb_get_t, hb_result_t r, void *p) {
        auto *o = static_cast<Outcome *>(p);
        // Stored before set_value, because that call releases the waiting side, which then reads
        // the row.
        o->result = r;
        o->done.set_value(err);
      },
      &outcome);
  const int rc = outcome.done.get_future().get();
  // The get is finished once the callback has run. The row is not released with it: it passes to
  // the caller, who destroys it whenever it is not null, whatever the status.
  hb_get_destroy(get);
  *result = outcome.result;
  return rc;
}

// Copies by length, so the result does not depend on the library's memory and keeps zero bytes.
std::string Text(const unsigned char *bytes, uint64_t length) {
  return std::string(reinterpret_cast<const char *>(bytes), length);
}

// Printable ASCII as it is, other bytes as "0x" and lower-case hex.
std::string Shown(const unsigned char *bytes, uint64_t length) {
  // One byte outside the printable range turns the whole value into hex, not just that byte: 'a'
  // followed by a newline gives "0x610a". An empty value counts as printable and gives an empty
  // text.
  bool printable = true;
  for (uint64_t i = 0; i < length; ++i)
    printable = printable && bytes[i] >= 0x20 && bytes[i] < 0x7f;
  if (printable) return Text(bytes, length);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex = "0x";
  for (uint64_t i = 0; i < length; ++i) {
    // High half first, then low half: 0x0a gives '0' and then 'a', so each byte takes exactly two
    // digits.
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

}  // namespace

extern "C" {

// Null stands for no client, a failed get, no row and no such cell alike; a cell with an empty
// value gives an array of length 0.
JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_cGet(JNIEnv *env, jclass,
                                                                  jstring path, jbyteArray key,
                                                                  jstring family,
                                                                  jbyteArray qualifier) {
  const std::string cf = Utf(env, family), column = tesk_hooks::Bytes(env, qualifier);
  HbClient hb;
  if (hb.client == nullptr) return nullptr;
  hb_result_t result = nullptr;
  const int rc = GetRow(hb, Utf(env, path), tesk_hooks::Bytes(env, key), 0, &result);
  jbyteArray out = nullptr;
  const hb_cell_t *cell = nullptr;
  if (rc == 0 && result != nullptr &&
      hb_result_get_cell(result, Raw(cf), cf.size(), Raw(column), column.size(), &cell) == 0) {
    // Copied into a Java array before the result is destroyed, since the cell is reached through
    // that result.
    out = JavaBytes(env, Text(cell->value, cell->value_len));
  }
  if (result != nullptr) hb_result_destroy(result);
  return out;
}

// Each cell becomes one text "family:qualifier@timestamp=value", so the bytes 00 ff in cf:q at
// timestamp 7 read "cf:q@7=0x00ff".
JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TableHooks_cCells(JNIEnv *env, jclass,
                                                                      jstring path,
                                                                      jbyteArray key,
                                                                      jint versions) {
  HbClient hb;
  if (hb.client == nullptr) return nullptr;
  hb_result_t result = nullptr;
  const int rc = GetRow(hb, Utf(env, path), tesk_hooks::Bytes(env, key), versions, &result);
  std::vector<std::string> cells;
  const hb_cell_t **all = nullptr;
  size_t count = 0;
  // A successful get without a row counts as read with count still 0, so it gives an empty array.
  // Null is left for a missing client, a failed get or cells that cannot be listed.
  const bool read =
      rc == 0 && (result == nullptr || hb_result_get_cells(result, &all, &count) == 0);
  for (size_t i = 0; read && i < count; ++i) {
    const hb_cell_t *cell = all[i];
    cells.push_back(Text(cell->family, cell->family_len) + ":" +
                    Text(cell->qualifier, cell->qualifier_len) + "@" + std::to_string(cell->ts) +
                    "=" + Shown(cell->value, cell->value_len));
  }
  // By now every cell has been copied into the texts, so the result can go before the Java array
  // is built.
  if (result != nullptr) hb_result_destroy(result);
  return read ? tesk_hooks::JavaTexts(env, cells) : nullptr;
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TableHooks_cPutRows(JNIEnv *env, jclass,
                                                                  jstring path, jint count,
                                                                  jint valueSize) {
  // All rows share one value of valueSize bytes, built before the clock starts.
  const std::string table = Utf(env, path), family = "cf", column = "q",
                    value(static_cast<size_t>(valueSize), 'v');
  HbClient hb;
  if (hb.client == nullptr) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) {
    // Row keys run from "c0", so a count of 3 writes c0, c1 and c2. Each put waits for its answer
    // before the next is made, so the time is that of puts in sequence, not of a batch.
    const int rc = SendOneCell(hb, table, "c" + std::to_string(i), family, column, value);
    // Kept apart from the negation below, which would turn -1 into 1 and make the failure look
    // like one nanosecond.
    if (rc == -1) return -1;
    if (rc != 0) return -rc;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

// Returns a flat array with four entries per cell, in the order row, family, qualifier, value: two
// rows of three cells each give 24 entries. Row borders show only through the repeated row key.
JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TableHooks_cScan(JNIEnv *env, jclass,
                                                                     jstring path) {
  const std::string table = Utf(env, path);
  HbClient hb;
  hb_scanner_t scanner = nullptr;
  if (hb.client == nullptr || hb_scanner_create(hb.client, &scanner) != 0) return nullptr;
  // No row range is set here, only the table.
  hb_scanner_set_table(scanner, table.data(), table.size());
  std::vector<std::string> parts;
  // Made anew for each round because a promise can be fulfilled only once; the parts collect
  // across all rounds through the pointer.
  struct Batch {
    std::promise<int> done;
    std::vector<std::string> *parts;
    size_t rows = 0;
  };
  int rc = 0;
  for (;;) {
    Batch batch;
    batch.parts = &parts;
    hb_scanner_next(
        scanner,
        [](int32_t err, hb_scanner_t, hb_result_t *results, size_t count, void *p) {
          auto *b = static_cast<Batch *>(p);
          b->rows = count;
          for (size_t r = 0; r < count; ++r) {
            size_t cells = 0;
            hb_result_get_cell_count(results[r], &cells);
            for (size_t c = 0; c < cells; ++c) {
              const hb_cell_t *cell = nullptr;
              // A cell that cannot be fetched is left out whole, so the groups of four stay
              // aligned.
              if (hb_result_get_cell_at(results[r], c, &cell) != 0) continue;
              auto text = [](const unsigned char *bytes, uint64_t length) {
                return std::string(reinterpret_cast<const char *>(bytes), length);
              };
              b->parts->push_back(text(cell->row, cell->row_len));
              b->parts->push_back(text(cell->family, cell->family_len));
              b->parts->push_back(text(cell->qualifier, cell->qualifier_len));
              b->parts->push_back(text(cell->value, cell->value_len));
            }
            // The callback releases each row itself, after copying its cells; nothing from the
            // library is kept beyond this point.
            hb_result_destroy(results[r]);
          }
          // Must come last: it releases the wait, after which the batch goes out of scope and the
          // parts may be read.
          b->done.set_value(err);
        },
        &batch);
    rc = batch.done.get_future().get();
    // A round without rows marks the end of the scan; an error ends it as well, and is judged only
    // once the scanner is gone.
    if (rc != 0 || batch.rows == 0) break;
  }
  std::promise<int> destroyed;
  hb_scanner_destroy(
      scanner,
      [](int32_t err, hb_scanner_t, void *p) {
        static_cast<std::promise<int> *>(p)->set_value(err);
      },
      &destroyed);
  // The scanner has to be gone before the HbClient destructor takes down the client it was created
  // from, on each way out below.
  destroyed.get_future().wait();
  // After an error the rows gathered so far are dropped, so the caller does not get part of a
  // table as if it were the whole.
  if (rc != 0) return nullptr;
  // "[B" is the JVM's name for the class of byte[], the element type of the outer array.
  jclass bytesClass = env->FindClass("[B");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(parts.size()), bytesClass, nullptr);
  env->DeleteLocalRef(bytesClass);
  for (size_t i = 0; i < parts.size(); ++i) {
    jbyteArray bytes = JavaBytes(env, parts[i]);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), bytes);
    // Dropped in each round, as a scan can yield far more entries than a native frame should hold
    // local references.
    env->DeleteLocalRef(bytes);
  }
  return out;
}

}  // extern "C"
