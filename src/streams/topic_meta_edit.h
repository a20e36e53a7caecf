// The decisions of a topic creation or edit between reading the topic's
// meta row and writing it back conditionally: the entry to write for a
// missing, deleted or existing topic, whether an existing topic may be
// reused for a table's change feed, and the merge of column families.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolvanserver.pb.h"

namespace tesk {

struct TopicEditRequest {
  std::string topic;
  std::string stream;
  int32_t partitions = 0;  // resolved: the stream's default when none was asked
  fs::TolvanTimestampType timestampType = fs::CreateTime;  // resolved
  std::vector<fs::ColumnFamily> columnFamilies;  // ordered by id
  const fs::TableUpstreamDesc *upstream = nullptr;
  bool useExistingTopic = false;
  const fs::CDCInfo *cdc = nullptr;
};

enum class TopicWrite { kWrite, kKeep };

// From the row read (`rowError` 0 with `old`, or 2 for no row): 0 with
// kWrite and the entry to write, 0 with kKeep (the existing topic is used
// as it is), or 2 (no topic while one must exist) or 17 (the topic exists
// and cannot be reused). Other row errors are the caller's.
int PlanTopicWrite(const TopicEditRequest &request, int rowError,
                   const fs::TolvanTopicMetaEntry &old, fs::TolvanTopicMetaEntry *next,
                   TopicWrite *write);

// Both lists ordered by family id: the requested families, with the
// existing ones that were not asked for, into `out` (cleared first). True
// when the requested families add one or rename one.
bool MergeColumnFamilies(const std::vector<fs::ColumnFamily> &requested,
                         const fs::TolvanTopicMetaEntryTag &existing,
                         fs::TolvanTopicMetaEntryTag *out);

}  // namespace tesk
