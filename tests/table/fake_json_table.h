// A JSON table in memory behind the interfaces the JSON table operations
// use: its families, and rows kept as the family buffers the client sent.
// It reads nothing of what it stores except through the test's own checks.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "rowfmt/id_string_map.h"
#include "table/c/c_get.h"
#include "table/c/c_put.h"
#include "table/json/json_record.h"
#include "table/json/json_table_calls.h"
#include "table/json/json_table_layout.h"

namespace tesk::table_test {

struct FakeFamily {
  int32_t id;
  std::string path;
  std::string name;
  uint32_t compression = 31;
};

class FakeJsonTable : public JsonTableLayout, public JsonTableCalls {
 public:
  explicit FakeJsonTable(std::vector<FakeFamily> families) : families_(std::move(families)) {
    for (const FakeFamily &f : families_) {
      ids_.Insert(f.id, new std::string(f.path));
      pathToId_.push_back({f.path, f.id});
      sorted_.ids.push_back(static_cast<uint32_t>(f.id));
      sorted_.compressionTypes.push_back(f.compression);
    }
    familyCount = static_cast<int>(families_.size());
  }
  ~FakeJsonTable() override {
    IdStringMap map(false, &ids_);
    map.DeleteValues();
  }

  // JsonTableLayout.
  int GetIdToJsonPathMap(IdHashTable **map) override {
    ++references;
    *map = &ids_;
    return 0;
  }
  void ReleaseIdToJsonPathMap(IdHashTable *) override { --references; }
  int GetJsonPathToIdMap(const JsonPathToIdMap **map) override {
    ++references;
    *map = &pathToId_;
    return 0;
  }
  void ReleaseJsonPathToIdMap(const JsonPathToIdMap *) override { --references; }
  int GetSortedFamilyIds(const SortedFamilyIds **ids) override {
    ++references;
    *ids = &sorted_;
    return 0;
  }
  void ReleaseSortedFamilyIds(const SortedFamilyIds *) override { --references; }
  int GetColumnFamilyCount() override { return familyCount; }
  std::string GetColumnFamilyName(int32_t id) override {
    for (const FakeFamily &f : families_)
      if (f.id == id) return f.name;
    return std::string();
  }
  int GetColumnFamilyId(const char *name, int32_t *id) override {
    for (const FakeFamily &f : families_)
      if (f.name == name) {
        *id = f.id;
        return 0;
      }
    return 2;
  }

  // JsonTableCalls.
  int CondUpdate(TeskCUpdateAndGet *outcome, const CondUpdateRow &row) override {
    ++condUpdates;
    lastMode = row.updateMode;
    lastConditionLength = row.conditionLength;
    lastConstraint.ParseFromString(row.constraint);
    if (failCondition) {
      outcome->SetConditionResult(false);
      return 0;
    }
    Row &stored = rows[Key(row.key)];
    stored.clear();
    for (int f = 0; f < row.familyCount; ++f)
      stored[row.families[f].familyId].assign(row.families[f].data,
                                              row.families[f].data + row.families[f].length);
    outcome->SetRowResult(0);
    outcome->SetConditionResult(true);
    return 0;
  }

  int Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool) override {
    ++getCalls;
    asked.clear();
    for (ApiCommonGet *g : gets) {
      fs::RowConstraint constraint;
      g->GetRowConstraint()->FillRowConstraint(&constraint, false, false);
      asked.push_back(constraint);
      KeyBytes *key = g->GetKey();
      auto it = rows.find(Key(*key));
      g->ReleaseKey(key);
      if (it == rows.end()) continue;
      std::vector<uint8_t> data;
      fs::GetResponse_Row reply;
      reply.set_num2(0);
      for (const auto &family : it->second) {
        if (!Wanted(constraint, family.first)) continue;
        auto *index = reply.add_familyindexes();
        index->set_familyid(family.first);
        index->set_valuelen(static_cast<uint32_t>(family.second.size()));
        data.insert(data.end(), family.second.begin(), family.second.end());
      }
      auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(data.size() + 1));
      if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
      int rc = g->DecodeResult(bytes, data.size(), reply, true, 1, arena);
      if (rc != 0) return rc;
    }
    return 0;
  }

  int PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool flushNow, bool wait) override {
    ++putCalls;
    lastFlushNow = flushNow;
    lastWait = wait;
    for (ApiCommonPut *p : puts) {
      auto *put = static_cast<TeskCPut *>(p);
      std::string key = Key(put->key);
      uint8_t kind = put->GetKind();
      kinds.push_back(kind);
      if (kind == TYPE_DELETE_ROW || kind == TYPE_DELETE_ROW_ASYNC) {
        rows.erase(key);
      } else {
        Row &stored = rows[key];
        for (const TeskCColumnFamily *f : put->familyList->families)
          stored[f->id].assign(f->encodedBuffer, f->encodedBuffer + f->encodedLength);
      }
      if (deferCompletions) {
        deferred.push_back(put);
        continue;
      }
      put->Complete(0);
      if (kind == TYPE_DELETE_ROW) delete put;
    }
    return 0;
  }

  // Completes the next deferred put with `error`.
  void CompleteOne(int error) {
    TeskCPut *put = deferred.front();
    deferred.erase(deferred.begin());
    put->Complete(error);
  }

  using Row = std::map<int32_t, std::vector<uint8_t>>;
  std::map<std::string, Row> rows;
  int familyCount = 0;
  int references = 0;
  int condUpdates = 0;
  int getCalls = 0;
  int putCalls = 0;
  int lastMode = -1;
  uint64_t lastConditionLength = 0;
  bool failCondition = false;
  bool deferCompletions = false;
  bool lastFlushNow = false;
  bool lastWait = false;
  fs::RowConstraint lastConstraint;
  std::vector<fs::RowConstraint> asked;
  std::vector<uint8_t> kinds;
  std::vector<TeskCPut *> deferred;

 private:
  static std::string Key(KeyBytes k) {
    return std::string(reinterpret_cast<const char *>(k.data), k.length);
  }
  static bool Wanted(const fs::RowConstraint &c, int32_t id) {
    if (c.families_size() == 0) return true;
    for (const fs::Qualifier &q : c.families())
      if (q.familyid() == id) return true;
    return false;
  }

  std::vector<FakeFamily> families_;
  IdHashTable ids_{17};
  JsonPathToIdMap pathToId_;
  SortedFamilyIds sorted_;
};

}  // namespace tesk::table_test
