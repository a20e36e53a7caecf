/*
 * Plans the meta entry that a topic creation or edit should write, without doing any row access
 * itself. PlanTopicWrite picks one of three cases: no row, a deleted topic, or a live one, which
 * goes to PlanReuse. Reuse depends on the table UUID in the old tag and may end in a merge of
 * column families. When something is to be written, the cases meet again at the end, where the
 * sequence number, the deleted mark and the cdc info are set.
 */
#include "streams/topic_meta_edit.h"

#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

const char *TrueFalse(bool on) { return on ? "true" : "false"; }

std::string UuidOf(const fs::TableUpstreamDesc *upstream) {
  return upstream != nullptr ? upstream->uuid() : std::string();
}

void AppendFamilies(const std::vector<fs::ColumnFamily> &families,
                    fs::TolvanTopicMetaEntryTag *tag) {
  for (const fs::ColumnFamily &family : families) {
    TESK_TRACE(StreamsClient, Debug, "create id(%d) name (%s) jpath (%s)", family.id(),
               family.name(), family.jpath());
    *tag->add_columnfamilies() = family;
  }
}

// Feed ids are the numbers from 0 up: 3 partitions give 0, 1 and 2.
void FillFeeds(int32_t partitions, fs::TolvanTopicMetaEntry *entry) {
  entry->clear_feedids();
  for (int32_t i = 0; i < partitions; ++i) entry->add_feedids(i);
}

// Reuse of an existing topic whose upstream has no usable table UUID.
int ReuseWithoutUuid(const TopicEditRequest &request, const fs::TolvanTopicMetaEntry &old,
                     fs::TolvanTopicMetaEntry *next) {
  // With no UUID to compare, only the caller's explicit wish allows the reuse.
  if (!request.useExistingTopic) return kExists;
  *next = old;
  // Starts from the old tag, so its cdc info stays unless the request brings its own; the upstream
  // is replaced whole.
  fs::TolvanTopicMetaEntryTag *tag = next->mutable_tag();
  *tag->mutable_upstreamdesc() = *request.upstream;
  AppendFamilies(request.columnFamilies, tag);
  return 0;
}

int PlanReuse(const TopicEditRequest &request, const fs::TolvanTopicMetaEntry &old,
              fs::TolvanTopicMetaEntry *next, TopicWrite *write) {
  // Without an upstream table this is a plain creation, and a live topic refuses it.
  if (request.upstream == nullptr) return kExists;
  const bool hasUuid =
      old.has_tag() && old.tag().has_upstreamdesc() && old.tag().upstreamdesc().has_uuid();
  if (!hasUuid) {
    TESK_TRACE(StreamsClient, Info,
               "no tableuuid found, reuse flag %s topic %s, stream %s, tableuuid %s",
               TrueFalse(request.useExistingTopic), request.topic, request.stream,
               UuidOf(request.upstream));
    return ReuseWithoutUuid(request, old, next);
  }
  const std::string &existing = old.tag().upstreamdesc().uuid();
  // A UUID that is present but empty identifies no table and is handled like a missing one.
  if (existing.empty()) {
    TESK_TRACE(
        StreamsClient, Info,
        "Existing topic has an empty tableuuid, useExistingTopic flag is %s: reuse topic %s, "
        "stream %s, tableuuid %s",
        TrueFalse(request.useExistingTopic), request.topic, request.stream,
        UuidOf(request.upstream));
    return ReuseWithoutUuid(request, old, next);
  }
  // Another table's topic is refused even when useExistingTopic is set.
  if (existing != request.upstream->uuid()) {
    TESK_TRACE(StreamsClient, Info,
               "Cannot reuse topic %s in stream %s, existing tableuuid is different from %s",
               request.topic, request.stream, UuidOf(request.upstream));
    return kExists;
  }
  TESK_TRACE(
      StreamsClient, Info,
      "Existing topic has the same tableuuid, reuse: Create topic %s, stream %s, tableuuid %s",
      request.topic, request.stream, existing);
  fs::TolvanTopicMetaEntryTag merged;
  // Nothing was added or renamed, so the row can stay. `next` is still empty here: the caller must
  // look at `write` before using it.
  if (!MergeColumnFamilies(request.columnFamilies, old.tag(), &merged)) {
    *write = TopicWrite::kKeep;
    return 0;
  }
  *next = old;
  // `merged` replaces the whole tag below, so the upstream and the cdc info have to be put into it
  // first. Feed ids and timestamp type stay those of the old topic, whatever the request says.
  fs::TolvanTopicMetaEntryTag *tag = next->mutable_tag();
  *merged.mutable_upstreamdesc() = *request.upstream;
  if (request.cdc != nullptr) {
    *merged.mutable_cdcinfo() = *request.cdc;
  } else if (old.tag().has_cdcinfo()) {
    *merged.mutable_cdcinfo() = old.tag().cdcinfo();
  }
  *tag = merged;
  return 0;
}

}  // namespace

int PlanTopicWrite(const TopicEditRequest &request, int rowError,
                   const fs::TolvanTopicMetaEntry &old, fs::TolvanTopicMetaEntry *next,
                   TopicWrite *write) {
  *write = TopicWrite::kWrite;
  // An earlier result in `next` must not leak into the new entry, as the cases below set only some
  // of its fields.
  next->Clear();
  if (rowError == kNoEntry) {
    if (request.useExistingTopic) {
      TESK_TRACE(StreamsClient, Error,
                 "topic %s not found in %s with tableuuid %s, but useExistingTopic is true",
                 request.topic, request.stream, UuidOf(request.upstream));
      return kNoEntry;
    }
    // The first incarnation of a topic is number 1.
    next->set_topicuniq(1);
    if (request.upstream != nullptr)
      *next->mutable_tag()->mutable_upstreamdesc() = *request.upstream;
    FillFeeds(request.partitions, next);
    next->set_ttype(request.timestampType);
    if (!request.columnFamilies.empty())
      AppendFamilies(request.columnFamilies, next->mutable_tag());
  } else if (old.isdeleted()) {
    // A new incarnation: nothing of the deleted one's tag carries over.
    if (request.upstream != nullptr)
      *next->mutable_tag()->mutable_upstreamdesc() = *request.upstream;
    if (!request.columnFamilies.empty())
      AppendFamilies(request.columnFamilies, next->mutable_tag());
    FillFeeds(request.partitions, next);
    next->set_ttype(request.timestampType);
    // The number tells the new topic from the deleted one of the same name: after 4 comes 5.
    next->set_topicuniq(old.topicuniq() + 1);
  } else {
    if (int err = PlanReuse(request, old, next, write); err != 0) {
      TESK_TRACE(StreamsClient, Info, "topic %s already exists in stream %s with tableuuid %s",
                 request.topic, request.stream,
                 old.has_tag() ? old.tag().upstreamdesc().uuid() : std::string());
      return err;
    }
    // Returns before the sequence number is raised, because no write follows.
    if (*write == TopicWrite::kKeep) return 0;
  }
  // The sequence goes on across deletion and reuse: an old row at 7 gives 8, and only a missing
  // row starts at 1.
  next->set_updateseq(rowError == kNoEntry ? 1 : old.updateseq() + 1);
  next->set_isdeleted(false);
  if (request.cdc != nullptr) *next->mutable_tag()->mutable_cdcinfo() = *request.cdc;
  return 0;
}

bool MergeColumnFamilies(const std::vector<fs::ColumnFamily> &requested,
                         const fs::TolvanTopicMetaEntryTag &existing,
                         fs::TolvanTopicMetaEntryTag *out) {
  // Emptied before `existing` is read, so the two must be different objects.
  out->Clear();
  bool changed = false;
  int i = 0;
  size_t r = 0;
  const int have = existing.columnfamilies_size();
  // Walks both lists in step, taking the smaller id each time. Requested ids 1 and 3 with existing
  // 1 and 2 give 1, 2, 3: 1 from both, 2 from the tag, and 3 from the request, which sets
  // `changed`. Unordered input would break the pairing.
  while (r < requested.size() || i < have) {
    // The end of the existing list is tested first, so columnfamilies(i) is not read past it.
    if (i == have ||
        (r < requested.size() && requested[r].id() < existing.columnfamilies(i).id())) {
      const fs::ColumnFamily &family = requested[r++];
      TESK_TRACE(StreamsClient, Debug, "add cf name(%s) id(%s) jpath(%s) from list", family.name(),
                 std::to_string(family.id()), family.jpath());
      *out->add_columnfamilies() = family;
      changed = true;
    } else if (r == requested.size() || requested[r].id() > existing.columnfamilies(i).id()) {
      const fs::ColumnFamily &family = existing.columnfamilies(i++);
      TESK_TRACE(StreamsClient, Debug, "add cf name(%s) id(%s) jpath(%s) from tag", family.name(),
                 std::to_string(family.id()), family.jpath());
      *out->add_columnfamilies() = family;
    } else {
      const fs::ColumnFamily &family = requested[r++];
      const fs::ColumnFamily &before = existing.columnfamilies(i++);
      // Only a new name counts as a change for a family found in both lists; the requested version
      // is the one copied out.
      if (family.name() != before.name()) {
        TESK_TRACE(StreamsClient, Debug, "cf change name from %s to %s", before.name(),
                   family.name());
        changed = true;
      }
      TESK_TRACE(StreamsClient, Debug, "add cf name(%s) id(%s) jpath(%s) from list and tag",
                 family.name(), std::to_string(family.id()), family.jpath());
      *out->add_columnfamilies() = family;
    }
  }
  return changed;
}

}  // namespace tesk
