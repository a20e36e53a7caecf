// A spill's schema for the tests (families with in-memory and compression
// settings) and a file image that takes a spill writer's regions.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bulkload/spill/spill.h"
#include "bulkload/spill/spill_writer.h"

namespace tesk {
namespace bulkload_test {

class FakeSchema : public bulkload::TableSchemaBase {
 public:
  void Add(int32_t id, bool inMemory = false, int compression = 31) {
    fs::SchemaFamily &f = families_[id];
    f.set_id(id);
    if (inMemory) f.set_inmemory(true);
    f.set_compression(static_cast<fs::FileCompressionType>(compression));
  }
  const fs::SchemaFamily *GetSchemaFamily(int32_t id) override {
    auto it = families_.find(id);
    return it == families_.end() ? nullptr : &it->second;
  }
  bool IgnoreCompression() override { return false; }

 private:
  std::map<int32_t, fs::SchemaFamily> families_;
};

// One step the writer handed out.
struct Step {
  std::string state;
  uint64_t offset;
  uint32_t length, padLen;
  uint8_t flags, compressionType;
};

// Runs `writer` to done, applying every region to `file` (plain bytes:
// compression is the file layer's); the steps in order.
std::vector<Step> WriteAll(bulkload::SpillWriter *writer, std::string *file);

fs::FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq);

}  // namespace bulkload_test
}  // namespace tesk
