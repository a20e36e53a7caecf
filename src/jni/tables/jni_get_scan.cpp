#include "jni/tables/jni_get_scan.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "jni/tables/jni_result_row.h"
#include "jni/tables/jni_table_rows.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/field_path.h"

namespace tesk {
namespace jni {

namespace {

constexpr int64_t kNoLowerBound = INT64_MIN + 1;

std::vector<jint> Ints(JNIEnv *env, jintArray array, jint count) {
  std::vector<jint> values;
  if (array == nullptr || count <= 0) return values;
  const jint n = std::min(count, env->GetArrayLength(array));
  values.resize(static_cast<size_t>(n));
  env->GetIntArrayRegion(array, 0, n, values.data());
  return values;
}

// JSON field paths of one family in path order, without a path that an
// earlier one equals or contains.
std::vector<std::string> PrunedPaths(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), [](const std::string &a, const std::string &b) {
    int order = 0;
    OrderFieldPaths(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                    static_cast<uint32_t>(b.size()), &order);
    return order < 0;
  });
  std::vector<std::string> kept;
  for (const std::string &path : paths) {
    bool covered = false;
    int order = 0;
    if (!kept.empty()) {
      CompareFieldPaths(path.data(), static_cast<uint32_t>(path.size()), kept.back().data(),
                        static_cast<uint32_t>(kept.back().size()), &covered, &order);
    }
    if (!covered) kept.push_back(path);
  }
  return kept;
}

struct HandedArenas {
  std::mutex mutex;
  std::set<Arena *> arenas;
};
HandedArenas &Arenas() {
  static HandedArenas *arenas = new HandedArenas();
  return *arenas;
}

}  // namespace

void RegisterJavaArena(Arena *arena) {
  if (arena == nullptr) return;
  std::lock_guard<std::mutex> lock(Arenas().mutex);
  Arenas().arenas.insert(arena);
}

bool TakeJavaArena(Arena *arena) {
  std::lock_guard<std::mutex> lock(Arenas().mutex);
  return Arenas().arenas.erase(arena) != 0;
}

bool JavaArenaHeld(Arena *arena) {
  std::lock_guard<std::mutex> lock(Arenas().mutex);
  return Arenas().arenas.count(arena) != 0;
}

TeskJniRowConstraint::TeskJniRowConstraint(JNIEnv *env, jobject constraint, bool sendVersions)
    : env_(env), object_(constraint) {
  hasMaxVersions = sendVersions ? 1 : 0;
}

TeskJniRowConstraint::~TeskJniRowConstraint() { DropObject(); }

void TeskJniRowConstraint::DropObject() {
  if (object_ != nullptr) env_->DeleteLocalRef(object_);
  object_ = nullptr;
}

bool TeskJniRowConstraint::Valid() {
  if (object_ == nullptr) return true;
  const JniRowConstraintFieldsInfo *f = GetJniRowConstraintFieldsInfo(env_, object_);
  const jint numFamilies = env_->GetIntField(object_, f->numFamilies);
  const jint numColumns = env_->GetIntField(object_, f->numColumns);
  auto columns = static_cast<jobjectArray>(env_->GetObjectField(object_, f->columns));
  auto families = static_cast<jintArray>(env_->GetObjectField(object_, f->families));
  auto perFamily = static_cast<jintArray>(env_->GetObjectField(object_, f->columnsPerFamily));
  auto ordinals =
      static_cast<jintArray>(env_->GetObjectField(object_, f->componentsOrdinalProjected));
  const jint numOrdinals = env_->GetIntField(object_, f->numComponentsOrdinalProjected);
  bool ok = numFamilies >= 0 && numColumns >= 0 && numOrdinals >= 0;
  if (ok && numOrdinals > 0) {
    ok = ordinals != nullptr && env_->GetArrayLength(ordinals) >= numOrdinals;
  }
  if (ok && numFamilies == 0) ok = numColumns == 0;
  if (ok && numFamilies > 0) {
    ok = families != nullptr && perFamily != nullptr &&
         env_->GetArrayLength(families) >= numFamilies &&
         env_->GetArrayLength(perFamily) >= numFamilies;
    int64_t sum = 0;
    if (ok) {
      for (jint k : Ints(env_, perFamily, numFamilies)) {
        if (k < 0) ok = false;
        sum += k;
      }
    }
    const jsize have = columns != nullptr ? env_->GetArrayLength(columns) : 0;
    if (ok) ok = sum == numColumns && have == numColumns;
  }
  for (jobject ref : {static_cast<jobject>(columns), static_cast<jobject>(families),
                      static_cast<jobject>(perFamily), static_cast<jobject>(ordinals)}) {
    if (ref != nullptr) env_->DeleteLocalRef(ref);
  }
  if (!ok) {
    TESK_TRACE(JniCommon, Error,
               "Invalid projection: %lld families, %lld columns, %lld ordinals disagree with "
               "its arrays",
               (long long)numFamilies, (long long)numColumns, (long long)numOrdinals);
  }
  return ok;
}

void TeskJniRowConstraint::FillRowConstraint(fs::RowConstraint *message, bool isJson,
                                             bool noReadAllFamilies) {
  if (object_ == nullptr) return;
  const JniRowConstraintFieldsInfo *f = GetJniRowConstraintFieldsInfo(env_, object_);
  if (hasMaxVersions) message->set_maxversions(env_->GetIntField(object_, f->maxVersions));
  const int64_t minStamp = env_->GetLongField(object_, f->minStamp);
  const int64_t maxStamp = env_->GetLongField(object_, f->maxStamp);
  if (minStamp != kNoLowerBound) message->set_minstamp(minStamp);
  if (maxStamp != INT64_MAX) message->set_maxstamp(maxStamp);
  if (env_->GetBooleanField(object_, f->getDeletes)) message->set_getdeletes(true);
  if (!Valid()) return;
  if (isJson) {
    message->set_idonlyprojection(env_->GetBooleanField(object_, f->idOnlyProjection) != 0);
    message->set_readallcfs(!noReadAllFamilies &&
                            env_->GetBooleanField(object_, f->readAllCfs) != 0);
    const jint n = env_->GetIntField(object_, f->numComponentsOrdinalProjected);
    auto ordinals =
        static_cast<jintArray>(env_->GetObjectField(object_, f->componentsOrdinalProjected));
    for (jint value : Ints(env_, ordinals, n)) {
      message->add_componentsordinalprojected(static_cast<uint32_t>(value));
    }
    if (ordinals != nullptr) env_->DeleteLocalRef(ordinals);
    message->set_readallcomponents(env_->GetBooleanField(object_, f->readAllComponents) != 0);
  }
  const jint numFamilies = env_->GetIntField(object_, f->numFamilies);
  if (numFamilies == 0) return;
  auto familyArray = static_cast<jintArray>(env_->GetObjectField(object_, f->families));
  auto perFamilyArray = static_cast<jintArray>(env_->GetObjectField(object_, f->columnsPerFamily));
  auto columns = static_cast<jobjectArray>(env_->GetObjectField(object_, f->columns));
  const std::vector<jint> families = Ints(env_, familyArray, numFamilies);
  const std::vector<jint> perFamily = Ints(env_, perFamilyArray, numFamilies);
  jint c = 0;
  for (size_t j = 0; j < families.size(); ++j) {
    fs::Qualifier *entry = message->add_families();
    entry->set_familyid(families[j]);
    std::vector<std::string> names;
    for (jint k = 0; k < perFamily[j]; ++k, ++c) {
      auto column = static_cast<jbyteArray>(env_->GetObjectArrayElement(columns, c));
      names.push_back(JniBytes(env_, column));
      if (column != nullptr) env_->DeleteLocalRef(column);
    }
    if (isJson) names = PrunedPaths(std::move(names));
    for (const std::string &name : names) entry->add_qualifiers(name);
  }
  for (jobject ref : {static_cast<jobject>(columns), static_cast<jobject>(familyArray),
                      static_cast<jobject>(perFamilyArray)}) {
    if (ref != nullptr) env_->DeleteLocalRef(ref);
  }
}

TeskJniGet::TeskJniGet(JNIEnv *env, jobject get)
    : env_(env), object_(get), fields_(GetJniGetFieldsInfo(env, get)) {}

TeskJniGet::~TeskJniGet() {
  if (object_ != nullptr) env_->DeleteLocalRef(object_);
}

Arena *TeskJniGet::GetArena() {
  auto *arena = reinterpret_cast<Arena *>(
      static_cast<uintptr_t>(env_->GetLongField(object_, fields_->arenaAddr)));
  return JavaArenaHeld(arena) ? arena : nullptr;
}

void TeskJniGet::SetArena(Arena *arena) {
  RegisterJavaArena(arena);
  env_->SetLongField(object_, fields_->arenaAddr,
                     static_cast<jlong>(reinterpret_cast<uintptr_t>(arena)));
}

ApiCommonRowConstraint *TeskJniGet::GetRowConstraint() {
  return new TeskJniRowConstraint(env_, env_->GetObjectField(object_, fields_->rowConstraint),
                                  true);
}

void TeskJniGet::ReleaseRowConstraint(ApiCommonRowConstraint *constraint) { delete constraint; }

const void *TeskJniGet::GetFilter() { return JniGetFilter(env_, object_, fields_->filter); }

void TeskJniGet::ReleaseFilter(const void *filter) {
  delete static_cast<const fs::FilterMsg *>(filter);
}

KeyBytes *TeskJniGet::GetKey() { return JniNewKey(env_, object_, fields_->key); }

void TeskJniGet::ReleaseKey(KeyBytes *key) { JniFreeKey(key); }

int TeskJniGet::DecodeResult(const uint8_t *replyData, uint64_t rowDataLength,
                             const fs::GetResponse_Row &row, bool isJson, int64_t, Arena *) {
  if (env_->GetBooleanField(object_, fields_->isEncodedResult) && !isJson) {
    TESK_TRACE(JniCommon, Error,
               "Byte buffer cannot be encoded in Java layer for binary tables.");
    return kInvalid;
  }
  uint64_t total = 0;
  for (const fs::FamilyValueIndex &index : row.familyindexes()) total += index.valuelen();
  const uint64_t start = row.num2();
  if (start > rowDataLength || total > rowDataLength - start) {
    TESK_TRACE(JniCommon, Error, "A get row of %lld bytes at %lld lies outside the reply",
               (long long)total, (long long)start);
    return kInvalid;
  }
  TeskJniResult result(env_, env_->GetObjectField(object_, fields_->result));
  return result.StoreFamilies(replyData + start, row);
}

TeskJniScan::TeskJniScan(JNIEnv *env, jobject scan)
    : env_(env), object_(scan), fields_(GetJniScanFieldsInfo(env, scan)) {}

ApiCommonRowConstraint *TeskJniScan::GetRowConstraint() {
  return new TeskJniRowConstraint(env_, env_->GetObjectField(object_, fields_->rowConstraint),
                                  true);
}

void TeskJniScan::ReleaseRowConstraint(ApiCommonRowConstraint *constraint) { delete constraint; }

const void *TeskJniScan::GetFilter() { return JniGetFilter(env_, object_, fields_->filter); }

void TeskJniScan::ReleaseFilter(const void *filter) {
  delete static_cast<const fs::FilterMsg *>(filter);
}

KeyBytes *TeskJniScan::GetStartRow() { return JniNewKey(env_, object_, fields_->startRow); }
KeyBytes *TeskJniScan::GetStopRow() { return JniNewKey(env_, object_, fields_->stopRow); }
void TeskJniScan::ReleaseStartRow(KeyBytes *row) { JniFreeKey(row); }
void TeskJniScan::ReleaseStopRow(KeyBytes *row) { JniFreeKey(row); }

bool TeskJniScan::ShouldFlush() { return env_->GetBooleanField(object_, fields_->shouldFlush); }

bool TeskJniScan::ShouldDecompress() {
  return env_->GetBooleanField(object_, fields_->shouldDecompress);
}

}  // namespace jni
}  // namespace tesk
