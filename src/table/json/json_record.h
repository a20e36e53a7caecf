// The JSON document handed to table API users: a row key with a Document,
// both living in one arena. A JSON table row is split into one encoded
// document per column family (each family owns a JSON path) and rebuilt
// from those buffers.
#pragma once

#include <cstdint>
#include <string>

#include "rowfmt/document.h"

namespace tesk {

class Arena;
class IdStringMap;
class JsonTableLayout;

class JsonRecord : public JsonRecordBase {
 public:
  JsonRecord(const uint8_t *key, uint64_t keyLength, Arena *arena, bool root, bool isArray,
             bool makeDocument);
  // A record in the arena.
  static JsonRecord *New(Arena *arena, const uint8_t *key, uint64_t keyLength, bool makeDocument);
  ~JsonRecord() override { document = nullptr; }

  const char *GetName() const override { return nullptr; }
  int SetMap(const char *path, uint32_t length, Document *doc) override;
  int SetString(const char *path, uint32_t length, DocBytes text) override;
  int SetString(const char *path, uint32_t length, const std::string &text) override;
  int SetBoolean(const char *path, uint32_t length, bool value) override;
  int SetLong(const char *path, uint32_t length, int64_t value) override;
  int SetShort(const char *path, uint32_t length, int16_t value) override;
  int SetByte(const char *path, uint32_t length, int8_t value) override;
  int SetBinary(const char *path, uint32_t length, const uint8_t *bytes, uint32_t size) override;
  int SetArray(const char *path, uint32_t length, DocValue **values, uint32_t count) override;
  DocValue *GetValue(const char *path, uint32_t length) override;
  DocBytes *GetBinary(const char *path, uint32_t length) override;
  DocBytes *GetString(const char *path, uint32_t length) override;
  int GetLong(const char *path, uint32_t length, int64_t *out) override;
  int GetBoolean(const char *path, uint32_t length, bool *out) override;
  int GetArraySize(const char *path, uint32_t length, uint32_t *out) override;
  DocValue **GetArrayValues(const char *path, uint32_t length) override;
  DocValue **GetArrayValues(const char *path, uint32_t length, uint32_t *count) override;
  // An empty path marks the whole record deleted.
  int Delete(const char *path, uint32_t length) override;
  void Flush() override {}
  void Print(bool verbose) override;

  const uint8_t *key;
  uint64_t keyLength;
  Document *document = nullptr;
  Arena *arena;
};

// One family's cell payload of a JSON row.
struct FamilyBuffer {
  int32_t familyId = 0;
  const uint8_t *data = nullptr;
  uint32_t length = 0;
};

// The per-family buffers of one record: `*list` gets as many slots as
// the table has families (the filled ones first), `*count` the filled
// ones. The record's document loses the subtrees the families own.
int EncodeJsonRecordToRowCols(Arena *arena, JsonTableLayout *table, JsonRecord *record,
                              FamilyBuffer **list, int *count);
// The same without the argument checks (shared with the table operations).
int EncodeRecordFamilies(Arena *arena, JsonTableLayout *table, JsonRecord *record,
                         FamilyBuffer **list, int *count);
// Builds the record's document from a row's family buffers.
int DecodeRowColsToJsonRecord(Arena *arena, IdStringMap *paths, const FamilyBuffer *buffers,
                              int count, JsonRecord *record);
int DecodeJsonRecord(Arena *arena, JsonTableLayout *table, const FamilyBuffer *buffers, int count,
                     JsonRecord *record);

// Places `entry` at the path inside `doc`, making the containers on the
// way. 0, or 22 for missing arguments or a path that does not parse.
int InsertAtPath(Arena *arena, bool deleteMarker, Document *doc, FieldPathIterator *it,
                 DocKeyValue *entry);
// Raises the update times along the path to the newest found below;
// returns the document's update time.
DocTimestamp PropagateUpdateTime(Document *doc, const char *path, uint32_t length);
// The child for the iterator's next segment, or null; `*last` tells that
// the segment ends the path.
DocKeyValue *FindChildForNextSegment(Document *doc, FieldPathIterator *it, bool *last);

}  // namespace tesk
