// Native hooks of com.tesk.jnitest.TableHooks (see TableHooks.java).
#include "com_tesk_jnitest_TableHooks.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "fs/inode/inode.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/tables/jni_sync_tracker.h"
#include "jni/tables/jni_table_rows.h"
#include "jni_test_cluster.h"
#include "streams/write_conditions.h"
#include "table/admin/api_common_admin.h"
#include "table/info/family_delete_document.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "tesk/hbase.h"
#include "testcluster/table_imports.h"

using namespace tesk;

namespace {

jbyteArray JavaBytes(JNIEnv *env, const std::string &bytes) {
  jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte *>(bytes.data()));
  return out;
}

std::string Utf(JNIEnv *env, jstring text) {
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  return copy;
}

FennClient *ClientOf(jlong handle) {
  return reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
}

const unsigned char *Bytes(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

// One hb_* connection and client for one call.
struct HbClient {
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  HbClient() {
    if (hb_connection_create(nullptr, nullptr, &connection) == 0) {
      hb_client_create(connection, &client);
    }
  }
  ~HbClient() {
    if (client != nullptr) {
      std::promise<int> destroyed;
      hb_client_destroy(
          client,
          [](int32_t err, hb_client_t, void *p) { static_cast<std::promise<int> *>(p)->set_value(err); },
          &destroyed);
      destroyed.get_future().wait();
    }
    if (connection != nullptr) hb_connection_destroy(connection);
  }
};

// One cell put through hb_* and sent unbuffered: the send's status, or -1
// when the put cannot be made.
int SendOneCell(const HbClient &hb, const std::string &table, const std::string &row,
                const std::string &family, const std::string &column, const std::string &value) {
  hb_put_t put = nullptr;
  if (hb_put_create(Bytes(row), row.size(), &put) != 0) return -1;
  hb_put_add_column(put, Bytes(family), family.size(), Bytes(column), column.size(),
                    Bytes(value), value.size());
  hb_mutation_set_table(put, table.data(), table.size());
  hb_mutation_set_bufferable(put, false);
  std::promise<int> sent;
  hb_mutation_send(
      hb.client, put,
      [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t, void *p) {
        static_cast<std::promise<int> *>(p)->set_value(err);
      },
      &sent);
  const int rc = sent.get_future().get();
  hb_mutation_destroy(put);
  return rc;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TableHooks_makeTable(JNIEnv *env, jclass,
                                                                  jlong client, jstring path,
                                                                  jobjectArray families,
                                                                  jobjectArray splitKeys,
                                                                  jboolean json) {
  FennClient *fc = ClientOf(client);
  std::vector<std::string> splits;
  for (jsize i = 0; splitKeys != nullptr && i < env->GetArrayLength(splitKeys); ++i) {
    auto key = static_cast<jbyteArray>(env->GetObjectArrayElement(splitKeys, i));
    splits.push_back(jni::JniBytes(env, key));
    env->DeleteLocalRef(key);
  }
  fs::TableAttr attr;
  PlainFid fid;
  int rc = apiCommonCreateTable(fc, jni::JniNamespaceOf(fc), Utf(env, path), &fid, nullptr, 0644,
                                &attr, nullptr, &splits, -1, nullptr);
  if (rc == 0 && json) {
    // The simulated server keeps the JSON flag in its model.
    JniTestCluster()->tables().WithTable(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq},
                                         [](testcluster::SimTable &t) { t.json = true; });
  }
  for (jsize i = 0; rc == 0 && i < env->GetArrayLength(families); ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(families, i));
    rc = ApiCommonCreateColumnFamily(fc, fid, Utf(env, name).c_str(), fs::ColumnFamilyAttr(),
                                     nullptr);
    env->DeleteLocalRef(name);
  }
  return rc;
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TableHooks_openTable(JNIEnv *env, jclass,
                                                                   jlong client, jstring path) {
  std::string trail;
  int err = 0;
  Inode *inode = ApiCommonOpenTable(jni::JniNamespaceOf(ClientOf(client)), Utf(env, path).c_str(),
                                    &trail, &err);
  if (inode == nullptr) return 0;
  jni::RegisterJavaInode(inode);
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(inode));
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TableHooks_closeTable(JNIEnv *, jclass, jlong client,
                                                                   jlong table) {
  auto *inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(table));
  if (jni::UnregisterJavaInode(inode)) CloseTable(jni::JniNamespaceOf(ClientOf(client)), inode);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_TableHooks_cPut(JNIEnv *env, jclass, jstring path,
                                                            jbyteArray key, jstring family,
                                                            jbyteArray qualifier,
                                                            jbyteArray value) {
  const std::string table = Utf(env, path), row = jni::JniBytes(env, key),
                    cf = Utf(env, family), column = jni::JniBytes(env, qualifier),
                    data = jni::JniBytes(env, value);
  HbClient hb;
  if (hb.client == nullptr) return -1;
  return SendOneCell(hb, table, row, cf, column, data);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_cGet(JNIEnv *env, jclass,
                                                                  jstring path, jbyteArray key,
                                                                  jstring family,
                                                                  jbyteArray qualifier) {
  const std::string table = Utf(env, path), row = jni::JniBytes(env, key),
                    cf = Utf(env, family), column = jni::JniBytes(env, qualifier);
  HbClient hb;
  if (hb.client == nullptr) return nullptr;
  hb_get_t get = nullptr;
  if (hb_get_create(Bytes(row), row.size(), &get) != 0) return nullptr;
  hb_get_set_table(get, table.data(), table.size());
  struct Outcome {
    std::promise<int> done;
    hb_result_t result = nullptr;
  } outcome;
  hb_get_send(
      hb.client, get,
      [](int32_t err, hb_client_t, hb_get_t, hb_result_t r, void *p) {
        auto *o = static_cast<Outcome *>(p);
        o->result = r;
        o->done.set_value(err);
      },
      &outcome);
  const int rc = outcome.done.get_future().get();
  hb_get_destroy(get);
  jbyteArray out = nullptr;
  const hb_cell_t *cell = nullptr;
  if (rc == 0 && outcome.result != nullptr &&
      hb_result_get_cell(outcome.result, Bytes(cf), cf.size(), Bytes(column), column.size(),
                         &cell) == 0) {
    out = env->NewByteArray(static_cast<jsize>(cell->value_len));
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(cell->value_len),
                            reinterpret_cast<const jbyte *>(cell->value));
  }
  if (outcome.result != nullptr) hb_result_destroy(outcome.result);
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TableHooks_failTableCalls(JNIEnv *, jclass,
                                                                       jint procedure,
                                                                       jint status, jint count) {
  std::vector<testcluster::Outcome> outcomes(static_cast<size_t>(count),
                                             testcluster::Outcome::Status(status));
  JniTestCluster()->switchboard().Script(35, static_cast<uint16_t>(procedure), outcomes);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TableHooks_setBackgroundError(JNIEnv *, jclass,
                                                                           jlong table,
                                                                           jint error) {
  TableOf(reinterpret_cast<Inode *>(static_cast<uintptr_t>(table)))->SetBackgroundError(error);
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TableHooks_setReplTime(JNIEnv *env, jclass,
                                                                    jlong table, jbyteArray key,
                                                                    jlong time, jboolean done) {
  auto *inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(table));
  TabletEntry tablet;
  if (TabletCache::GetTablet(TableOf(inode), inode->GetFennClient(), jni::JniBytes(env, key),
                             &tablet, false) != 0) {
    return;
  }
  JniTestCluster()->tables().replication().SetTabletReplTime(
      testcluster::SimFid{tablet.fid.cid, tablet.fid.cinum, tablet.fid.uniq}, time, done);
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TableHooks_trackerRound(JNIEnv *env, jclass,
                                                                            jlong client,
                                                                            jlong tracker) {
  auto *owner =
      reinterpret_cast<jni::TeskJniIndexSyncStateTracker *>(static_cast<uintptr_t>(tracker));
  const std::vector<TabletSyncStateTracker *> entries = owner->Entries();
  std::vector<std::pair<TabletSyncStateTracker *, uint32_t>> waiting;
  for (TabletSyncStateTracker *entry : entries) {
    if (!entry->HaveIndexesSynced() && !entry->done()) waiting.emplace_back(entry, entry->checks());
  }
  // Past the longest interval: every queued entry is due.
  AdvanceTestClock(6'000'000'000LL);
  TrackIndexSyncStatePass(ClientOf(client));
  for (const auto &[entry, seen] : waiting) entry->WaitForAnswer(seen);
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray starts = env->NewObjectArray(static_cast<jsize>(entries.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  for (size_t i = 0; i < entries.size(); ++i) {
    jstring text = env->NewStringUTF((entries[i]->startKey() + "-" + entries[i]->endKey()).c_str());
    env->SetObjectArrayElement(starts, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  return starts;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_lastGetConstraint(JNIEnv *env,
                                                                                jclass) {
  const auto requests = JniTestCluster()->switchboard().Requests(35, 3);
  fs::GetRequest request;
  if (requests.empty() || !request.ParseFromString(requests.back().message) ||
      request.rows_size() == 0) {
    return nullptr;
  }
  return JavaBytes(env, request.rows(0).constraint().SerializeAsString());
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_rowAbsentCondition(
    JNIEnv *env, jclass, jboolean notEqual) {
  return JavaBytes(env, MakeRowAbsentFilter(notEqual != JNI_FALSE).SerializeAsString());
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_TableHooks_protoDir(JNIEnv *env, jclass) {
  return env->NewStringUTF(TESK_PROTO_DIR);
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_TableHooks_cPutRows(JNIEnv *env, jclass,
                                                                  jstring path, jint count,
                                                                  jint valueSize) {
  const std::string table = Utf(env, path), family = "cf", column = "q",
                    value(static_cast<size_t>(valueSize), 'v');
  HbClient hb;
  if (hb.client == nullptr) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) {
    const int rc = SendOneCell(hb, table, "c" + std::to_string(i), family, column, value);
    if (rc == -1) return -1;
    if (rc != 0) return -rc;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

JNIEXPORT void JNICALL Java_com_tesk_jnitest_TableHooks_setBulkLoad(JNIEnv *, jclass, jlong table,
                                                                    jboolean on) {
  const PlainFid &fid = TableOf(reinterpret_cast<Inode *>(static_cast<uintptr_t>(table)))->fid();
  testcluster::ImportsOf(JniTestCluster()->tables())
      .SetBulkLoad(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq}, on != JNI_FALSE);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_storedFamily(JNIEnv *env, jclass,
                                                                          jlong table,
                                                                          jbyteArray key,
                                                                          jint family) {
  const PlainFid &fid = TableOf(reinterpret_cast<Inode *>(static_cast<uintptr_t>(table)))->fid();
  const std::string row = jni::JniBytes(env, key);
  std::optional<std::string> value;
  JniTestCluster()->tables().WithTable(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq},
                                       [&](testcluster::SimTable &t) {
                                         auto found = t.rows.find(row);
                                         if (found == t.rows.end()) return;
                                         auto cell = found->second.find(family);
                                         if (cell != found->second.end()) value = cell->second;
                                       });
  return value ? JavaBytes(env, *value) : nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_jnitest_TableHooks_familyDeleteDocument(JNIEnv *env,
                                                                                  jclass) {
  InitFamilyDeleteDocument();
  const FamilyDeleteDocument document = GetFamilyDeleteDocument();
  return JavaBytes(env, std::string(reinterpret_cast<const char *>(document.bytes),
                                    document.length));
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_jnitest_TableHooks_cScan(JNIEnv *env, jclass,
                                                                     jstring path) {
  const std::string table = Utf(env, path);
  HbClient hb;
  hb_scanner_t scanner = nullptr;
  if (hb.client == nullptr || hb_scanner_create(hb.client, &scanner) != 0) return nullptr;
  hb_scanner_set_table(scanner, table.data(), table.size());
  std::vector<std::string> parts;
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
              if (hb_result_get_cell_at(results[r], c, &cell) != 0) continue;
              auto text = [](const unsigned char *bytes, uint64_t length) {
                return std::string(reinterpret_cast<const char *>(bytes), length);
              };
              b->parts->push_back(text(cell->row, cell->row_len));
              b->parts->push_back(text(cell->family, cell->family_len));
              b->parts->push_back(text(cell->qualifier, cell->qualifier_len));
              b->parts->push_back(text(cell->value, cell->value_len));
            }
            hb_result_destroy(results[r]);
          }
          b->done.set_value(err);
        },
        &batch);
    rc = batch.done.get_future().get();
    if (rc != 0 || batch.rows == 0) break;
  }
  std::promise<int> destroyed;
  hb_scanner_destroy(
      scanner,
      [](int32_t err, hb_scanner_t, void *p) { static_cast<std::promise<int> *>(p)->set_value(err); },
      &destroyed);
  destroyed.get_future().wait();
  if (rc != 0) return nullptr;
  jclass bytesClass = env->FindClass("[B");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(parts.size()), bytesClass, nullptr);
  env->DeleteLocalRef(bytesClass);
  for (size_t i = 0; i < parts.size(); ++i) {
    jbyteArray bytes = JavaBytes(env, parts[i]);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), bytes);
    env->DeleteLocalRef(bytes);
  }
  return out;
}

}  // extern "C"
