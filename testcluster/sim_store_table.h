// A table of the store holding one model record a row: the record's
// members as columns by name, after the key columns the record does not
// hold itself. Lists of numbers are kept as text ("1,2,3").
//
//   const SimStoreTable<SimVolume> kVolumes("volumes", {}, {"name"},
//       {{"name", &SimVolume::name}, {"volid", &SimVolume::volid}, ...});
//   kVolumes.Create(store);
//   kVolumes.Put(store, {}, volume);
//   kVolumes.Load(store, [&](const SimStoreRow &row, SimVolume volume) { ... });
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

// A member as a value to bind; a list of numbers as its text, kept in
// `texts` while it is bound.
template <typename T>
SimValue ColumnValue(const T &value, std::vector<std::string> *) {
  return SimValue(value);
}
template <typename N>
SimValue ColumnValue(const std::vector<N> &list, std::vector<std::string> *texts) {
  texts->push_back(JoinNumbers(std::vector<uint64_t>(list.begin(), list.end())));
  return SimValue(texts->back());
}

template <typename R>
struct SimColumn {
  const char *name;
  std::variant<uint16_t R::*, uint32_t R::*, uint64_t R::*, int32_t R::*, bool R::*,
               std::string R::*, SimFid R::*, std::vector<uint16_t> R::*,
               std::vector<uint32_t> R::*, std::vector<uint64_t> R::*>
      member;
};

template <typename R>
class SimStoreTable {
 public:
  // `keys`: columns before the members, given with each row; `primary`:
  // the columns (keys or members) that tell rows apart.
  SimStoreTable(const char *table, std::vector<const char *> keys,
                std::vector<const char *> primary, std::vector<SimColumn<R>> columns)
      : keys_(keys.size()), columns_(std::move(columns)) {
    std::string names, marks, where, all = "(";
    for (const char *key : keys) names += std::string(names.empty() ? "" : ", ") + key;
    for (const SimColumn<R> &column : columns_) {
      names += std::string(names.empty() ? "" : ", ") + column.name;
    }
    for (size_t i = 0; i < keys.size() + columns_.size(); ++i) marks += i ? ", ?" : "?";
    for (const char *key : primary) {
      where += std::string(where.empty() ? "" : " AND ") + key + " = ?";
      all += std::string(all.size() > 1 ? ", " : "") + key;
    }
    create_ = std::string("CREATE TABLE IF NOT EXISTS ") + table + "(" + names + ", PRIMARY KEY" +
              all + ")) WITHOUT ROWID";
    put_ = std::string("INSERT OR REPLACE INTO ") + table + "(" + names + ") VALUES(" + marks + ")";
    delete_ = std::string("DELETE FROM ") + table + " WHERE " + where;
    select_ = "SELECT " + names + " FROM " + std::string(table);
  }

  void Create(SimStore *store) const { store->CreateTable(create_); }

  void Put(SimStore *store, std::initializer_list<SimValue> keys, const R &record) const {
    std::vector<std::string> lists;  // the text of list members, while bound
    lists.reserve(columns_.size());  // never moved while bound
    std::vector<SimValue> values(keys);
    for (const SimColumn<R> &column : columns_) {
      std::visit([&](auto member) { values.push_back(ColumnValue(record.*member, &lists)); },
                 column.member);
    }
    store->Run(put_, values.data(), values.size());
  }

  // Deletes the row of the primary-key values `key`.
  void Delete(SimStore *store, std::initializer_list<SimValue> key) const {
    store->Run(delete_, key);
  }

  // Calls `each` with every row (its key columns first) and its record.
  template <typename F>
  void Load(SimStore *store, F each) const {
    store->Each(select_, [&](const SimStoreRow &row) {
      R record;
      int index = static_cast<int>(keys_);
      for (const SimColumn<R> &column : columns_) {
        std::visit([&](auto member) { row.Get(index, &(record.*member)); }, column.member);
        ++index;
      }
      each(row, std::move(record));
    });
  }

 private:
  size_t keys_;
  std::vector<SimColumn<R>> columns_;
  std::string create_, put_, delete_, select_;
};

}  // namespace testcluster
}  // namespace tesk
