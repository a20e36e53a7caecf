/*
 * Encodes one Java put for sending and writes its outcome back. EncodeRow and EncodeCells first
 * read the family slots, then walk the cells with one running index; EncodeKeyValue fetches each
 * cell's wrapper and picks the plain or the asynchronous encoder by the put's kind. JSON rows
 * bypass the cells and take cached family buffers instead. Wrappers, key and buffers are fetched
 * on first use and held by the put until a release call or the destructor. Every encoder must have
 * finished with the Java object before Release, and Complete destroys the put together with the
 * chain behind it.
 */
#include "jni/tables/jni_put_row.h"

#include <atomic>
#include <cstring>

#include "dbserver.pb.h"
#include "jni/tables/jni_table_rows.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"
#include "table/get/slow_op_timer.h"
#include "table/info/family_delete_document.h"

namespace tesk {
namespace jni {

namespace {

// Compared with the byte in the put's type field. Kinds 1, 24 and 28 go to EncodeAsyncCell, and
// everything else goes to EncodeCell, which refuses a value that is not listed here.
constexpr uint8_t kPut = 0, kPutAsync = 1, kPutBuffered = 2, kDeleteCells = 20,
                  kDeleteColumnsAsync = 24, kDeleteCellsBuffered = 25, kDeleteVersionsAsync = 28;

bool IsAsyncCellKind(uint8_t kind) {
  return kind == kPutAsync || kind == kDeleteColumnsAsync || kind == kDeleteVersionsAsync;
}

// [offset, offset + length) of an array of `size` bytes.
bool SliceFits(jint offset, jint length, jsize size) {
  // The sum is made in 64 bits: offset 2147483647 with length 1 gives 2147483648 and is refused,
  // where a 32-bit sum could wrap below zero and pass. An empty slice at the very end fits, such
  // as offset 10, length 0 in 10 bytes.
  return offset >= 0 && length >= 0 && static_cast<int64_t>(offset) + length <= size;
}

// The caller checks the range with SliceFits first: a negative length would become a huge size
// here, and a range outside the array would leave a Java exception pending.
std::string Slice(JNIEnv *env, jbyteArray array, jint offset, jint length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0) {
    env->GetByteArrayRegion(array, offset, length, reinterpret_cast<jbyte *>(&bytes[0]));
  }
  return bytes;
}

// The Java method "done" of the put class, looked up once.
std::atomic<jmethodID> g_done{nullptr};

}  // namespace

// The wrapper owns the local reference `cell` from here on, so the caller must not delete it. It
// keeps the owner rather than an environment, which means the put has to outlive its wrappers.
TeskJniKeyValue::TeskJniKeyValue(JNIOwner *owner, jobject cell)
    : owner_(owner), cell_(cell), fields_(GetJniKeyValueFieldsInfo(owner->GetEnv(), cell)) {}

// A local reference belongs to the thread that made it, so a wrapper has to be deleted on the
// thread that fetched its cell.
TeskJniKeyValue::~TeskJniKeyValue() {
  if (cell_ != nullptr) owner_->GetEnv()->DeleteLocalRef(cell_);
}

void TeskJniKeyValue::SetValueString(const std::string &value) {
  JNIEnv *env = owner_->GetEnv();
  jbyteArray array = env->NewByteArray(static_cast<jsize>(value.size()));
  if (array == nullptr) {
    // A failed allocation leaves an OutOfMemoryError pending, and few JNI calls are allowed in
    // that state. After clearing it the cell keeps its former value.
    env->ExceptionClear();
    TESK_TRACE(JniCommon, Error, "Cannot make a value array of %lld bytes",
               static_cast<long long>(value.size()));
    return;
  }
  if (!value.empty()) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(value.size()),
                            reinterpret_cast<const jbyte *>(value.data()));
  }
  // Once the field holds the array, the Java cell keeps it alive and the local reference can go.
  env->SetObjectField(cell_, fields_->value, array);
  env->DeleteLocalRef(array);
}

bool TeskJniKeyValue::ReadColumnAndValue(std::string *qualifier, std::string *value) {
  JNIEnv *env = owner_->GetEnv();
  auto serialized =
      static_cast<jbyteArray>(env->GetObjectField(cell_, fields_->serializedKeyValue));
  // No serialised form: the cell carries its qualifier and value as two separate arrays.
  if (serialized == nullptr) {
    auto q = static_cast<jbyteArray>(env->GetObjectField(cell_, fields_->qualifier));
    auto v = static_cast<jbyteArray>(env->GetObjectField(cell_, fields_->value));
    *qualifier = JniBytes(env, q);
    *value = JniBytes(env, v);
    if (q != nullptr) env->DeleteLocalRef(q);
    if (v != nullptr) env->DeleteLocalRef(v);
    return true;
  }
  const jsize size = env->GetArrayLength(serialized);
  const jint columnOff = env->GetIntField(cell_, fields_->columnOff);
  const jint columnLen = env->GetIntField(cell_, fields_->columnLen);
  const jint valueOff = env->GetIntField(cell_, fields_->valueOff);
  const jint valueLen = env->GetIntField(cell_, fields_->valueLen);
  // Both slices are checked before either is copied, so a refused cell leaves the outputs
  // untouched. In an array of 20 bytes, column 4+3 with value 7+13 fits exactly, while value 8+13
  // ends at 21 and is refused.
  const bool fits = SliceFits(columnOff, columnLen, size) && SliceFits(valueOff, valueLen, size);
  if (fits) {
    *qualifier = Slice(env, serialized, columnOff, columnLen);
    *value = Slice(env, serialized, valueOff, valueLen);
  } else {
    TESK_TRACE(JniCommon, Error,
               "Cell slices outside their array: column %lld+%lld, value %lld+%lld of %lld",
               (long long)columnOff, (long long)columnLen, (long long)valueOff,
               (long long)valueLen, (long long)size);
  }
  env->DeleteLocalRef(serialized);
  return fits;
}

// A delete writes a qualifier, a time and a marker, or a single family marker; a put writes a time
// and a value, preceded by the qualifier on the first cell of a column. The first non-zero writer
// result stops the remaining steps and is returned.
int TeskJniKeyValue::EncodeCell(RowColWriter *w, uint8_t kind, int64_t time, bool firstCell,
                                bool lastCell) {
  JNIEnv *env = owner_->GetEnv();
  const bool deleteColumn = env->GetBooleanField(cell_, fields_->deleteColumn) != JNI_FALSE;
  std::string qualifier, value;
  if (!ReadColumnAndValue(&qualifier, &value)) return kInvalid;
  int rc = 0;
  if (kind == kDeleteCells || kind == kDeleteCellsBuffered) {
    // An empty qualifier without the deleteColumn flag means the whole family. With the flag set,
    // the empty qualifier is written as a column name and only a version delete follows.
    if (deleteColumn || !qualifier.empty()) {
      rc = w->AddQualifier(qualifier.data(), qualifier.size());
      // A delete cell stands alone: it has written its own qualifier and passes true as the
      // last-cell mark, whatever firstCell and lastCell say.
      if (rc == 0) rc = w->SetCellTime(time, true);
      if (rc == 0) rc = deleteColumn ? w->AddVersionDelete() : w->AddColumnDelete();
    } else {
      rc = w->AddFamilyDelete(time);
    }
    if (rc != 0) TESK_TRACE(ApiCommon, Error, "Delete Encoder failed%lld", (long long)rc);
    return rc;
  }
  if (kind != kPut && kind != kPutBuffered) {
    TESK_TRACE(JniCommon, Error, "Cells of put kind %lld cannot be encoded", (long long)kind);
    return kInvalid;
  }
  TESK_TRACE(ApiCommon, Debug, "Putting qual='%s' val='%s'%lld", qualifier.c_str(),
             value.c_str(), (long long)time);
  TESK_TRACE(ApiCommon, Debug, " len=%lld vlen=%lld fCell=%lld lcell=%lld delC=%lld",
             (long long)qualifier.size(), (long long)value.size(), (long long)firstCell,
             (long long)lastCell, (long long)deleteColumn);
  // Cells of one column share a qualifier. Two versions of a column arrive as first/last =
  // true/false, then false/true: the qualifier is written once, followed by two pairs of time and
  // value, the second marked last.
  if (firstCell) rc = w->AddQualifier(qualifier.data(), qualifier.size());
  if (rc == 0) rc = w->SetCellTime(time, lastCell);
  if (rc == 0) rc = w->AddValue(value.data(), value.size());
  if (rc != 0) TESK_TRACE(ApiCommon, Error, "PutRow Enc failed %lld", (long long)rc);
  return rc;
}

// Here the kind alone chooses between column delete, version delete and put; the deleteColumn flag
// and the serialised array that EncodeCell looks at are not read.
int TeskJniKeyValue::EncodeAsyncCell(RowColWriter *w, uint8_t kind, int64_t time,
                                     bool firstCell, bool lastCell) {
  JNIEnv *env = owner_->GetEnv();
  auto q = static_cast<jbyteArray>(env->GetObjectField(cell_, fields_->qualifier));
  const std::string qualifier = JniBytes(env, q);
  if (q != nullptr) env->DeleteLocalRef(q);
  int rc = 0;
  if (kind == kDeleteColumnsAsync) {
    if (!qualifier.empty()) {
      rc = w->AddQualifier(qualifier.data(), qualifier.size());
      if (rc == 0) rc = w->SetCellTime(time, true);
      if (rc == 0) rc = w->AddColumnDelete();
    } else {
      rc = w->AddFamilyDelete(time);
    }
    if (rc != 0) TESK_TRACE(ApiCommon, Error, "Del async failed %lld", (long long)rc);
  } else if (kind == kDeleteVersionsAsync) {
    if (!qualifier.empty()) {
      rc = w->AddQualifier(qualifier.data(), qualifier.size());
      if (rc == 0) rc = w->SetCellTime(time, true);
      if (rc == 0) rc = w->AddVersionDelete();
      if (rc != 0) TESK_TRACE(ApiCommon, Error, "Del exact async failed %lld", (long long)rc);
    }
  } else {
    // Only a put needs the value, so deletes never fetch it from Java.
    auto v = static_cast<jbyteArray>(env->GetObjectField(cell_, fields_->value));
    const std::string value = JniBytes(env, v);
    if (v != nullptr) env->DeleteLocalRef(v);
    TESK_TRACE(ApiCommon, Debug, "Async Put qual='%s' qual='%s' ", qualifier.c_str(),
               value.c_str());
    TESK_TRACE(ApiCommon, Debug, " len=%lld vlen=%lld fCell=%lld lcell=%lld",
               (long long)qualifier.size(), (long long)value.size(), (long long)firstCell,
               (long long)lastCell);
    if (firstCell) rc = w->AddQualifier(qualifier.data(), qualifier.size());
    if (rc == 0) rc = w->SetCellTime(time, lastCell);
    if (rc == 0) rc = w->AddValue(value.data(), value.size());
    if (rc != 0) TESK_TRACE(ApiCommon, Error, "Put KV failed %lld", (long long)rc);
  }
  return rc;
}

// The put takes over the local reference `put`. The virtual machine is kept instead of `env`,
// because an environment is valid only on its own thread and the row may later be used from
// another. The kind is read once, so GetKind needs no Java call.
TeskJniPut::TeskJniPut(JNIEnv *env, jobject put)
    : ApiCommonPut(false, false), put_(put), fields_(GetJniPutFieldsInfo(env, put)) {
  env->GetJavaVM(&vm_);
  kind_ = static_cast<uint8_t>(env->GetByteField(put, fields_->type));
}

TeskJniPut::~TeskJniPut() {
  JNIEnv *env = GetEnv();
  JniFreeKey(key_);
  JniFreeKey(uuid_);
  // ReleaseCells does nothing while the cells are kept for results, so the flag is dropped first;
  // otherwise the wrappers and the cell array would leak.
  returnResult_ = false;
  ReleaseCells();
  ReleaseEncodedBuffers();
  // Null after an earlier Release. The two kinds of reference have their own delete calls, and
  // global_ records which one put_ is.
  if (put_ != nullptr) {
    if (global_) {
      env->DeleteGlobalRef(put_);
    } else {
      env->DeleteLocalRef(put_);
    }
  }
}

JNIEnv *TeskJniPut::GetEnv() { return JniEnvOfThread(vm_); }

void TeskJniPut::DeleteRef(jobject ref) {
  if (ref != nullptr) GetEnv()->DeleteLocalRef(ref);
}

void TeskJniPut::GetTableUuid(std::string *out) {
  JNIEnv *env = GetEnv();
  auto array = static_cast<jbyteArray>(env->GetObjectField(put_, fields_->tableUuid));
  // A put without a table id leaves `out` as the caller passed it.
  if (array == nullptr) return;
  *out = JniBytes(env, array);
  env->DeleteLocalRef(array);
}

const char *TeskJniPut::GetCachedTableUuid() {
  // Read once and kept until the destructor, so the returned pointer stays valid for the life of
  // the put; ReleaseKey does not affect it.
  if (uuid_ == nullptr) uuid_ = JniNewKey(GetEnv(), put_, fields_->tableUuid);
  return reinterpret_cast<const char *>(uuid_->data);
}

void TeskJniPut::SetTimestamp(int64_t time) {
  GetEnv()->SetLongField(put_, fields_->rowTimeStamp, time);
}

int64_t TeskJniPut::GetTimestamp() { return GetEnv()->GetLongField(put_, fields_->rowTimeStamp); }

uint32_t TeskJniPut::GetCellCount() {
  return static_cast<uint32_t>(GetEnv()->GetIntField(put_, fields_->numCells));
}

uint32_t TeskJniPut::GetFamilyCount() {
  return static_cast<uint32_t>(GetEnv()->GetIntField(put_, fields_->numFamilies));
}

uint32_t TeskJniPut::GetRowTotalBytes() {
  return static_cast<uint32_t>(GetEnv()->GetLongField(put_, fields_->rowTotalBytes));
}

// The key is copied from Java on the first call and shared by later ones. The pointer holds until
// ReleaseKey or the destructor, and a call after ReleaseKey reads the Java field again. CopyKey
// neither uses nor fills this cached copy.
const KeyBytes *TeskJniPut::GetKey() {
  if (key_ == nullptr) key_ = JniNewKey(GetEnv(), put_, fields_->key);
  return key_;
}

void TeskJniPut::CopyKey(KeyBytes *out) { JniGetKey(GetEnv(), put_, fields_->key, out); }

void TeskJniPut::ReleaseKey() {
  JniFreeKey(key_);
  // The destructor frees key_ as well, so a pointer left here would be freed twice.
  key_ = nullptr;
}

// Lets the Java object go before the native row ends. Afterwards SetNext, SetStatus, Retain,
// Complete and a second Release see the null and skip Java, but the field readers use put_
// unchecked, so all reading and encoding has to be over.
void TeskJniPut::Release() {
  if (put_ == nullptr) return;
  JNIEnv *env = GetEnv();
  if (global_) {
    env->DeleteGlobalRef(put_);
  } else {
    env->DeleteLocalRef(put_);
  }
  put_ = nullptr;
  global_ = false;
}

// A second call changes nothing. Only put_ becomes global: a cell array, wrappers or buffers
// fetched earlier remain local references of the current thread.
void TeskJniPut::Retain() {
  if (put_ == nullptr || global_) return;
  JNIEnv *env = GetEnv();
  jobject global = env->NewGlobalRef(put_);
  // Retain runs on the native's thread: its local reference is done with.
  env->DeleteLocalRef(put_);
  put_ = global;
  global_ = true;
}

// The link is kept twice: next_ is what Complete follows to delete the chain, and the Java field
// lets Java code walk the same puts. If the next put has already released its object, the Java
// link becomes null while the native one stands. Every put of a chain must be a TeskJniPut, since
// the cast is unchecked.
void TeskJniPut::SetNext(ApiCommonPut *next) {
  next_ = static_cast<TeskJniPut *>(next);
  if (put_ == nullptr) return;
  GetEnv()->SetObjectField(put_, fields_->next, next_ != nullptr ? next_->put_ : nullptr);
}

void TeskJniPut::SetStatus(int status) {
  if (put_ != nullptr) GetEnv()->SetIntField(put_, fields_->status, status);
}

void TeskJniPut::Complete(int error) {
  // From its completion on the chain is ours: the first put tells Java,
  // then every put of the chain lets go of its Java object and ends.
  TeskJniPut *chain = next_;
  if (put_ != nullptr) {
    JNIEnv *env = GetEnv();
    // Two threads may both find null and look the method up; they store the same id, so no lock is
    // needed. A failed lookup stores null and is tried again by the next completion.
    jmethodID done = g_done.load();
    if (done == nullptr) {
      jclass cls = env->GetObjectClass(put_);
      done = env->GetMethodID(cls, "done", "()V");
      env->DeleteLocalRef(cls);
      if (done == nullptr) env->ExceptionClear();
      g_done.store(done);
    }
    // The status goes into the Java object before done() is called, so that code run by done() can
    // already read it.
    SetStatus(error);
    TESK_TRACE(JniCommon, Debug, "JniCallBack start %lld", (long long)error);
    if (done != nullptr) {
      env->CallVoidMethod(put_, done);
      // An exception left pending would disturb the JNI calls that the deletes below make, and the
      // rest of the chain still has to be freed.
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        TESK_TRACE(JniCommon, Error, "The put's done() threw; cleared");
      }
    }
    TESK_TRACE(JniCommon, Debug, "JniCallBack end %lld done", (long long)error);
  }
  // The head of the remaining chain was copied to a local at the start, because no member may be
  // touched after this line.
  delete this;
  while (chain != nullptr) {
    // The link is read before its put is deleted. These puts get neither a status nor a done()
    // call here; Java reaches them through the first put's next links.
    TeskJniPut *following = chain->next_;
    delete chain;
    chain = following;
  }
}

// Clearing keyvals_ also resets the lazy load: the next GetKeyValue fetches the array from Java
// again.
void TeskJniPut::DropKeyvals() {
  for (TeskJniKeyValue *cell : cells_) delete cell;
  cells_.clear();
  DeleteRef(keyvals_);
  keyvals_ = nullptr;
  keyvalsLength_ = 0;
}

// The array is fetched on the first call and each cell is wrapped when first asked for, so
// repeated calls with one index return the same wrapper. The pointer is valid until ReleaseCell or
// ReleaseCells drops it; a released cell is simply wrapped anew. With three cells, indexes 0 to 2
// are accepted and 3 returns null.
TeskJniKeyValue *TeskJniPut::GetKeyValue(int index) {
  JNIEnv *env = GetEnv();
  if (keyvals_ == nullptr) {
    keyvals_ = static_cast<jobjectArray>(env->GetObjectField(put_, fields_->keyvals));
    keyvalsLength_ = keyvals_ != nullptr ? env->GetArrayLength(keyvals_) : 0;
    cells_.assign(static_cast<size_t>(keyvalsLength_), nullptr);
  }
  if (index < 0 || index >= keyvalsLength_) {
    TESK_TRACE(JniCommon, Error, "Mismatch in number of key values received index = %lld",
               (long long)index);
    return nullptr;
  }
  if (cells_[index] == nullptr) {
    jobject cell = env->GetObjectArrayElement(keyvals_, index);
    if (cell == nullptr) {
      TESK_TRACE(JniCommon, Error, "Mismatch in number of key values received index = %lld",
                 (long long)index);
      return nullptr;
    }
    cells_[index] = new TeskJniKeyValue(this, cell);
  }
  return cells_[index];
}

void TeskJniPut::ReleaseCell(ApiCommonKeyValue *cell) {
  // While results are awaited, the wrappers stay so that ApplyNewValues can write into them; the
  // destructor frees them in the end.
  if (returnResult_) return;
  for (TeskJniKeyValue *&slot : cells_) {
    if (slot == cell) {
      delete slot;
      // The empty slot keeps DropKeyvals from deleting the wrapper a second time and lets
      // GetKeyValue make a new one.
      slot = nullptr;
    }
  }
}

void TeskJniPut::ReleaseCells() {
  if (!returnResult_) DropKeyvals();
}

// numFamilies rules, not the array lengths: with 2 families and arrays of 3, the third slot is
// ignored. Zero families succeed with both vectors empty, even if the arrays are null. On failure
// `ids` may already be filled while `cells` is not, so callers must test the result first.
bool TeskJniPut::ReadFamilies(std::vector<jint> *ids, std::vector<jint> *cells) {
  JNIEnv *env = GetEnv();
  const jint n = env->GetIntField(put_, fields_->numFamilies);
  auto idArray = static_cast<jintArray>(env->GetObjectField(put_, fields_->families));
  auto cellArray = static_cast<jintArray>(env->GetObjectField(put_, fields_->cellsPerFamily));
  bool ok = n >= 0;
  for (auto [array, out] : {std::make_pair(idArray, ids), std::make_pair(cellArray, cells)}) {
    if (!ok || n == 0) break;
    if (array == nullptr || env->GetArrayLength(array) < n) {
      ok = false;
      break;
    }
    out->resize(static_cast<size_t>(n));
    env->GetIntArrayRegion(array, 0, n, out->data());
  }
  // Placed after the loop so that its early exits release the two arrays as well.
  DeleteRef(idArray);
  DeleteRef(cellArray);
  if (!ok) {
    TESK_TRACE(JniCommon, Error, "The put's family arrays hold fewer than %lld families",
               (long long)n);
  }
  return ok;
}

// `index` counts through the whole row, not within a family. `entry` is null when the caller keeps
// no time range.
int TeskJniPut::EncodeKeyValue(int64_t index, RowColWriter *writer, BulkFamilyEntry *entry) {
  TeskJniKeyValue *cell = GetKeyValue(static_cast<int>(index));
  if (cell == nullptr) return kInvalid;
  JNIEnv *env = GetEnv();
  const JniKeyValueFieldsInfo *kv = GetJniKeyValueFieldsInfo(env, cell->cell());
  const int64_t time = env->GetLongField(cell->cell(), kv->timestamp);
  const bool first = env->GetBooleanField(cell->cell(), kv->firstCell) != JNI_FALSE;
  const bool last = env->GetBooleanField(cell->cell(), kv->lastCell) != JNI_FALSE;
  TESK_TRACE(ApiCommon, Debug,
             "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld type=%lld",
             (long long)index, (long long)first, (long long)last, (long long)time,
             (long long)kind_);
  // INT64_MAX is left out of the range: times 5, INT64_MAX and 9 give 5 to 9. If no cell counts,
  // the entry keeps the inverted range that EncodeRow set, with the minimum above the maximum.
  if (entry != nullptr && time != INT64_MAX) {
    if (time < entry->minTime) entry->minTime = time;
    if (time > entry->maxTime) entry->maxTime = time;
  }
  SlowOpTimer timer;
  const int rc = IsAsyncCellKind(kind_) ? cell->EncodeAsyncCell(writer, kind_, time, first, last)
                                        : cell->EncodeCell(writer, kind_, time, first, last);
  const long long took = timer.DueMs();
  if (took >= 0) TESK_TRACE(ApiCommon, Error, "Encoding took %lld ms", took);
  return rc;
}

// Slot f of the encoded buffers belongs to ids[f], and the cell counts play no part. Only a
// CompressedRow can take the result; a call with just a bulk index is refused.
int TeskJniPut::EncodeJsonFamilies(fs::CompressedRow *row, RowColWriter *writer,
                                   uint64_t *startOffset, const uint64_t *currentOffset) {
  std::vector<jint> ids, cells;
  if (row == nullptr || !ReadFamilies(&ids, &cells)) return kInvalid;
  int rc = 0;
  for (size_t f = 0; f < ids.size() && rc == 0; ++f) {
    uint32_t length = 0;
    // A slot beyond the buffers, or one without data, sends nothing for
    // its family; the row still goes out.
    const uint8_t *data = GetEncodedFamilyBuffer(static_cast<int>(f), &length);
    if (data == nullptr || length == 0) continue;
    fs::FamilyValueIndex *index = row->add_familyindexes();
    index->set_familyid(ids[f]);
    rc = writer->WriteBytes(data, length);
    // currentOffset is read through its pointer after the write, so it has to follow the writer's
    // output. Starting at 100, a buffer of 40 bytes moves it to 140: the length is 40 and the next
    // family starts at 140.
    index->set_valuelen(static_cast<uint32_t>(*currentOffset - *startOffset));
    writer->Reset();
    *startOffset = *currentOffset;
  }
  // Only now, since the data pointers used in the loop may lead into copies that this call frees.
  ReleaseEncodedBuffers();
  return rc;
}

// Family lengths go either into `row` or, when that is null, into the fixed-size bulk index.
// startOffset is both input and output: it moves to the end of each finished family, ready for the
// next one.
int TeskJniPut::EncodeRow(fs::CompressedRow *row, BulkFamilyIndex *families,
                          RowColWriter *writer, uint64_t *startOffset,
                          const uint64_t *currentOffset) {
  if (jsonTable_) return EncodeJsonFamilies(row, writer, startOffset, currentOffset);
  std::vector<jint> ids, cells;
  if (!ReadFamilies(&ids, &cells)) return kInvalid;
  int rc = 0;
  // Runs on across families, because Java keeps all cells in one array. Counts of 2, 0 and 3 use
  // cells 0 to 1 for the first family and 2 to 4 for the third; the second gets no index entry at
  // all.
  int64_t index = 0;
  for (size_t f = 0; f < ids.size() && rc == 0; ++f) {
    if (cells[f] <= 0) continue;
    TESK_TRACE(JniCommon, Debug, "encodeRow cf_id=%lld cells=%lld typ=%lld", (long long)f,
               (long long)cells[f], (long long)kind_);
    fs::FamilyValueIndex *familyIndex = nullptr;
    BulkFamilyEntry *entry = nullptr;
    if (row != nullptr) {
      familyIndex = row->add_familyindexes();
      familyIndex->set_familyid(ids[f]);
    } else {
      // Checked before an entry is taken, so a full index is never written past its capacity.
      if (families == nullptr || families->count >= families->capacity) {
        TESK_TRACE(JniCommon, Error, "A row of more than %lld families with cells is refused",
                   (long long)(families != nullptr ? families->capacity : 0));
        rc = kInvalid;
        break;
      }
      entry = &families->entries[families->count++];
      entry->familyId = ids[f];
      // The inverted start values make the first counted time replace both bounds.
      entry->minTime = INT64_MAX;
      entry->maxTime = INT64_MIN;
    }
    writer->Reset();
    for (jint c = 0; c < cells[f] && rc == 0; ++c, ++index) {
      rc = EncodeKeyValue(index, writer, entry);
      if (rc != 0) {
        TESK_TRACE(JniCommon, Error, "read key values failed @ %lld : %lld cellpos %lld err %lld",
                   (long long)f, (long long)c, (long long)index, (long long)rc);
      }
    }
    if (rc != 0) break;
    // The length is the distance the stream moved during this family: from 200 to 260 gives 60,
    // and 260 becomes the next start.
    const auto size = static_cast<uint32_t>(*currentOffset - *startOffset);
    if (familyIndex != nullptr) {
      familyIndex->set_valuelen(size);
    } else {
      entry->size = static_cast<int32_t>(size);
    }
    *startOffset = *currentOffset;
  }
  // Failures inside the loop break out to this point too, so the wrappers and their local
  // references are dropped either way unless the cells are being kept.
  ReleaseCells();
  return rc;
}

// Works like EncodeRow but measures by the size of `output`, so the writer has to append to that
// same string. Bytes already present are not counted: from 10 bytes, growth to 35 and then 50
// records lengths 25 and 15.
int TeskJniPut::EncodeCells(RowColWriter *writer, std::string *output, fs::CompressedRow *row,
                            bool isJson) {
  if (isJson) return kInvalid;
  std::vector<jint> ids, cells;
  if (!ReadFamilies(&ids, &cells)) return kInvalid;
  int rc = 0;
  int64_t index = 0;
  uint64_t previous = output->size();
  for (size_t f = 0; f < ids.size() && rc == 0; ++f) {
    if (cells[f] <= 0) continue;
    writer->Reset();
    for (jint c = 0; c < cells[f] && rc == 0; ++c, ++index) {
      rc = EncodeKeyValue(index, writer, nullptr);
      if (rc != 0) {
        TESK_TRACE(JniCommon, Error, "read key values failed @ %lld : %lld cellpos %lld err=%lld",
                   (long long)f, (long long)c, (long long)index, (long long)rc);
      }
    }
    if (rc != 0) break;
    // Added after the cells, unlike in EncodeRow, so a family whose encoding failed leaves no
    // entry in the row.
    fs::FamilyValueIndex *familyIndex = row->add_familyindexes();
    familyIndex->set_familyid(ids[f]);
    familyIndex->set_valuelen(static_cast<uint32_t>(output->size() - previous));
    previous = output->size();
  }
  ReleaseCells();
  return rc;
}

// Uses no cell stream: qualifiers are grouped under their family, while the values form one flat
// list in cell order. ApplyNewValues relies on that order. With cells a and b in one family and c
// in the next, the values have positions 0, 1 and 2, and reply value 2 goes back to c.
int TeskJniPut::EncodeIncrementCells(fs::RowConstraint *columns, fs::AppendRequest *request,
                                     bool isJson) {
  if (isJson) return kInvalid;
  std::vector<jint> ids, cells;
  if (!ReadFamilies(&ids, &cells)) return kInvalid;
  int64_t index = 0;
  for (size_t f = 0; f < ids.size(); ++f) {
    if (cells[f] <= 0) continue;
    fs::Qualifier *entry = columns->add_families();
    entry->set_familyid(ids[f]);
    for (jint c = 0; c < cells[f]; ++c, ++index) {
      TeskJniKeyValue *cell = GetKeyValue(static_cast<int>(index));
      std::string qualifier, value;
      if (cell == nullptr || !cell->ReadColumnAndValue(&qualifier, &value)) return kInvalid;
      entry->add_qualifiers(qualifier);
      request->add_values(value);
      // Drops each local reference as soon as its bytes are copied, so a large row does not pile
      // them up; it has no effect when the cells are kept for the reply.
      ReleaseCell(cell);
    }
  }
  return 0;
}

// Reply value i belongs to cell i of the whole row. A reply with fewer values leaves the later
// cells as they were, and one with more stops at the first index that has no cell.
void TeskJniPut::ApplyNewValues(const fs::AppendResponse &response) {
  SetTimestamp(static_cast<int64_t>(response.timestamp()));
  for (int i = 0; i < response.values_size(); ++i) {
    TeskJniKeyValue *cell = GetKeyValue(i);
    if (cell == nullptr) break;
    cell->SetValueString(response.values(i));
    ReleaseCell(cell);
  }
}

// Loads the buffer array with its positions and limits once, then resolves each slot on first use
// and answers later calls from the cache. A returned pointer is valid until ReleaseEncodedBuffers.
const uint8_t *TeskJniPut::GetEncodedFamilyBuffer(int slot, uint32_t *length) {
  JNIEnv *env = GetEnv();
  *length = 0;
  if (!encodedRead_) {
    encodedRead_ = true;
    encBuffers_ = static_cast<jobjectArray>(env->GetObjectField(put_, fields_->encBuffers));
    const jsize n = encBuffers_ != nullptr ? env->GetArrayLength(encBuffers_) : 0;
    encoded_.assign(static_cast<size_t>(n), EncodedSlot());
    if (n > 0) {
      for (auto [field, out] : {std::make_pair(fields_->encPositions, &encPositions_),
                                std::make_pair(fields_->encLimits, &encLimits_)}) {
        auto array = static_cast<jintArray>(env->GetObjectField(put_, field));
        const jsize have = array != nullptr ? env->GetArrayLength(array) : 0;
        // Slots missing from a short or null array count as 0. With 3 buffers and limits 8 and 9,
        // the third slot has limit 0, which the range check below refuses, so it yields no data.
        out->assign(static_cast<size_t>(n), 0);
        if (have > 0) env->GetIntArrayRegion(array, 0, std::min(have, n), out->data());
        DeleteRef(array);
      }
    }
  }
  if (encoded_.empty()) return nullptr;
  if (slot < 0 || static_cast<size_t>(slot) >= encoded_.size()) {
    TESK_TRACE(JniCommon, Error, "Invalid index - %lld, limit=%lld", (long long)slot,
               (long long)encoded_.size());
    return nullptr;
  }
  EncodedSlot &s = encoded_[slot];
  if (!s.read) {
    // Set before the work, so a slot that fails is not tried again and keeps answering null with
    // length 0.
    s.read = true;
    jobject buffer = env->GetObjectArrayElement(encBuffers_, slot);
    if (buffer == nullptr) {
      TESK_TRACE(JniCommon, Debug, "del @ fam idx %d\n", slot);
      InitFamilyDeleteDocument();
      const FamilyDeleteDocument document = GetFamilyDeleteDocument();
      s.data = document.bytes;
      s.length = document.length;
    } else {
      // The range comes from the put's own arrays, not from the position and limit the Java buffer
      // holds at this moment.
      const jint position = encPositions_[slot], limit = encLimits_[slot];
      const void *direct = env->GetDirectBufferAddress(buffer);
      const jlong capacity = env->GetDirectBufferCapacity(buffer);
      if (position < 0 || position >= limit) {
        TESK_TRACE(JniCommon, Error, "Buf @ %lld, limit=%lld should be > than position=%lld",
                   (long long)slot, (long long)limit, (long long)position);
      } else if (direct != nullptr) {
        TESK_TRACE(JniCommon, Error, "JNI expects buffer to be nonDirectBuffer");
        // Read in place without a copy: s.data points into the buffer's memory, which stays
        // reachable through encBuffers_ after the local reference to the buffer is deleted.
        if (limit <= capacity) {
          s.data = static_cast<const uint8_t *>(direct) + position;
          s.length = static_cast<uint32_t>(limit - position);
        }
      } else {
        // A heap buffer may be a view into a larger array, so its arrayOffset is added. With
        // offset 16, position 4 and limit 10, the 6 bytes at 20 to 25 of the backing array are
        // copied.
        jclass cls = env->GetObjectClass(buffer);
        jmethodID arrayOffset = env->GetMethodID(cls, "arrayOffset", "()I");
        jmethodID arrayOf = env->GetMethodID(cls, "array", "()[B");
        env->DeleteLocalRef(cls);
        const jint offset = env->CallIntMethod(buffer, arrayOffset);
        const bool threw = env->ExceptionCheck();
        // A read-only buffer throws from arrayOffset(). The exception is cleared and array() is
        // not called, so the slot ends without data.
        if (threw) env->ExceptionClear();
        auto backing = threw ? nullptr
                             : static_cast<jbyteArray>(env->CallObjectMethod(buffer, arrayOf));
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (backing != nullptr && SliceFits(offset + position, limit - position,
                                            env->GetArrayLength(backing))) {
          s.copy.resize(static_cast<size_t>(limit - position));
          env->GetByteArrayRegion(backing, offset + position, limit - position,
                                  reinterpret_cast<jbyte *>(s.copy.data()));
          // The copy lives in the slot, and encoded_ is not resized once loaded, so this pointer
          // stays good until the buffers are released.
          s.data = s.copy.data();
          s.length = static_cast<uint32_t>(s.copy.size());
        }
        DeleteRef(backing);
      }
      env->DeleteLocalRef(buffer);
    }
  }
  *length = s.length;
  TESK_TRACE(JniCommon, Debug, "encoded buffer capacity=%d @ fam idx %d\n",
             static_cast<int>(s.length), slot);
  return s.data;
}

void TeskJniPut::ReleaseEncodedBuffers() {
  DeleteRef(encBuffers_);
  encBuffers_ = nullptr;
  encoded_.clear();
  encPositions_.clear();
  encLimits_.clear();
  // Lets the next GetEncodedFamilyBuffer load everything from Java again. Pointers handed out
  // earlier are invalid from here on.
  encodedRead_ = false;
}

}  // namespace jni
}  // namespace tesk
