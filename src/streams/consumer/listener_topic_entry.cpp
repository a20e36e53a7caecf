/*
 * Turns the topic meta data a consumer receives into a list of owned partition feeds and a
 * snapshot of column-family names and JSON paths. Meta entries go through ApplyMetaEntry, which
 * adds missing feeds with their start offsets and hands the tag on to ApplyTag; a deleted topic
 * goes through Reset instead. The count of partitions seen at the last reading links one
 * application to the next, since it decides which partitions get a start hint. The column-family
 * description is copied, edited and swapped in atomically, so a reader on another thread keeps a
 * consistent one. Entries are counted by hand and die in UnrefTopicEntry.
 */
#include "streams/consumer/listener_topic_entry.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "platform/trace.h"
#include "rowfmt/id_string_map.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/full_topic_name.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

namespace {

constexpr uint64_t kNameSeed = 0x7fffffff;

// The dump of an id map of 127 buckets holding `values`, as the shared
// maps of the CDC description show it.
std::string MapDump(const std::map<int32_t, std::string> *values) {
  IdHashTable table(127);
  std::vector<std::string> copies;
  if (values != nullptr) {
    // The table keeps pointers into `copies`, so the space is reserved up front; a push_back that
    // reallocated would leave the earlier pointers dangling.
    copies.reserve(values->size());
    for (const auto &[id, value] : *values) {
      copies.push_back(value);
      table.Insert(id, &copies.back());
    }
  }
  IdStringMap map(true, &table);
  std::string dump = map.Dump();
  table.FreeNodes();
  return dump;
}

std::string PointerText(const void *pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Empty for no texts, else "[" and each text's address followed by ", ",
// the last separator backed over.
std::string ListDump(const std::deque<std::string> &texts) {
  if (texts.empty()) return "";
  std::string dump = "[";
  for (const std::string &text : texts) dump += PointerText(text.data()) + ", ";
  return dump + "\b\b]";
}

}  // namespace

// Both name parts are views into fullName_, which is const and declared before them, so they stay
// valid for the entry's life. With colon 4 and topicLength 5, "/a/b:topic" splits into "/a/b" and
// "topic". A name that fails the check leaves both parts empty but is still hashed.
ListenerTopicEntry::ListenerTopicEntry(std::string_view fullName, int32_t subscriptionType)
    : fullName_(fullName), subscriptionType_(subscriptionType) {
  size_t colon = 0, topicLength = 0;
  if (CheckFullTopicName(fullName_, &colon, &topicLength) == FullNameCheck::kValid) {
    const std::string_view name(fullName_);
    streamName_ = name.substr(0, colon);
    topicName_ = name.substr(colon + 1, topicLength);
  }
  nameHash_ = MurmurHash64A(fullName_.data(), static_cast<int32_t>(fullName_.size()), kNameSeed);
}

ListenerTopicEntry::~ListenerTopicEntry() {
  TESK_TRACE(StreamsClient, Debug, "~ListenerTopicEntry before release mem: %s", DebugString());
  DeleteFeeds();
}

// The caller owns the result; ApplyMetaEntry puts it into `feeds`, where DeleteFeeds frees it. An
// offset of -1 means no start hint.
TolvanTopicFeed *ListenerTopicEntry::NewFeed(int32_t feedId, int64_t startOffset) const {
  auto *feed = new TolvanTopicFeed(fullName_, streamName_.size(), topicName_.size(), feedId,
                                   startOffset);
  feed->InitShortNames();
  return feed;
}

bool ListenerTopicEntry::HasFeed(int32_t feedId) const {
  return std::any_of(feeds.begin(), feeds.end(),
                     [feedId](const TolvanTopicFeed *f) { return f->feedId() == feedId; });
}

void ListenerTopicEntry::DeleteFeeds() {
  while (!feeds.empty()) {
    delete feeds.back();
    feeds.pop_back();
  }
}

void ListenerTopicEntry::ApplyMetaEntry(const fs::TolvanTopicMetaEntry &meta, bool reset) {
  if (reset || meta.isdeleted()) {
    TESK_TRACE(StreamsClient, Debug, "RestoringTopic stream %s #", fullName_);
    Reset();
    return;
  }
  // A partition's start hint (used by the "latest" reset) is the offset
  // after the last one stored, so that only messages written after the
  // subscription are read. It applies only to partitions that existed
  // when the topic was first read: every message of a topic or partition
  // made later is new, and a feed without a stored offset (the no-offset
  // value, or a query that failed) has nothing to skip.
  auto offsetAt = [this, &meta](int i) {
    const bool existedBefore = seenFeedCount_ < 0 || i < seenFeedCount_;
    return existedBefore && i < meta.lastseqs_size() && meta.lastseqs(i) > 0
               ? meta.lastseqs(i) + 1
               : int64_t{-1};
  };
  // Feeds are matched by position here: with 2 held and 4 named, only indexes 2 and 3 are added.
  // This relies on the meta entry listing known partitions first and in the same order. Explicit
  // partitions may be any subset, so they are matched by id.
  if (subscriptionType_ != kExplicit) {
    for (int i = static_cast<int>(feeds.size()); i < meta.feedids_size(); ++i) {
      feeds.push_back(NewFeed(meta.feedids(i), offsetAt(i)));
    }
  } else {
    for (int i = 0; i < meta.feedids_size(); ++i) {
      const int32_t id = meta.feedids(i);
      if (std::find(explicitFeeds.begin(), explicitFeeds.end(), id) == explicitFeeds.end() ||
          HasFeed(id)) {
        continue;
      }
      feeds.push_back(NewFeed(id, offsetAt(i)));
    }
  }
  // Updated only after the loops, because offsetAt compares against the count of the previous
  // reading.
  seenFeedCount_ = meta.feedids_size();
  updateSeqNum = meta.updateseq();
  topicUniq = meta.topicuniq();
  if (meta.has_tag()) {
    ApplyTag(meta.tag());
  } else {
    cdcVersion.store(0);
  }
}

// Edits a copy of the current description and publishes it only on a change, so snapshots already
// handed out are never modified. Families the tag no longer names stay in the copy.
void ListenerTopicEntry::ApplyTag(const fs::TolvanTopicMetaEntryTag &tag) {
  cdcCfCount = tag.columnfamilies_size();
  std::shared_ptr<const CdcFamilies> current = cdcFamilies();
  auto next = std::make_shared<CdcFamilies>(current ? *current : CdcFamilies());
  bool changed = false;
  for (const fs::ColumnFamily &family : tag.columnfamilies()) {
    // operator[] creates an empty name for an unknown id, so an empty name means there is no old
    // one to keep.
    std::string &name = next->names[family.id()];
    if (name != family.name()) {
      if (!name.empty()) {
        TESK_TRACE(StreamsClient, Debug, "ListenerTopicEntry replace cf %d name from %s to %s",
                   family.id(), name, family.name());
        oldCfNames_.push_back(name);
      }
      name = family.name();
      changed = true;
    }
    if (!family.has_jpath()) continue;
    next->isJson = true;
    std::string &path = next->jsonPaths[family.id()];
    if (path != family.jpath()) {
      if (!path.empty()) {
        TESK_TRACE(StreamsClient, Debug, "ListenerTopicEntry replace cf %d path from %s to %s",
                   family.id(), path, family.jpath());
        oldCfJsonPaths_.push_back(path);
      }
      path = family.jpath();
      changed = true;
    }
  }
  // The second condition covers a first JSON tag whose path is empty: no path differs, yet isJson
  // has turned true and must be published.
  if (changed || (next->isJson && !(current && current->isJson))) {
    std::atomic_store(&cdc_, std::shared_ptr<const CdcFamilies>(std::move(next)));
  }
  if (tag.has_cdcinfo()) {
    cdcInfo = tag.cdcinfo();
    // Stored after the families, so a thread that sees this version and then calls cdcFamilies()
    // does not get the older description.
    cdcVersion.store(tag.cdcinfo().version());
  }
}

std::shared_ptr<const CdcFamilies> ListenerTopicEntry::cdcFamilies() const {
  return std::atomic_load(&cdc_);
}

void ListenerTopicEntry::ClearCdcState() {
  std::atomic_store(&cdc_, std::shared_ptr<const CdcFamilies>());
  oldCfNames_.clear();
  oldCfJsonPaths_.clear();
  cdcCfCount = 0;
  cdcInfo.Clear();
  cdcVersion.store(0);
}

// A count of 0, unlike the initial -1, makes offsetAt treat every later partition as new, so none
// gets a start hint.
void ListenerTopicEntry::MarkTopicMissing() { seenFeedCount_ = 0; }

// Destroys the feeds, so pointers taken from `feeds` end here. The reference count, explicit
// partitions, pending update and unknown-list flag are kept.
void ListenerTopicEntry::Reset() {
  MarkTopicMissing();
  updateSeqNum = 0;
  topicUniq = 0;
  DeleteFeeds();
  ClearCdcState();
}

// `update` must not be null. With 5 pending, another 5 is dropped and 6 replaces it.
void ListenerTopicEntry::SetPendingUpdate(std::unique_ptr<PendingTopicUpdate> update) {
  if (pendingUpdate != nullptr && pendingUpdate->assignSeq >= update->assignSeq) return;
  pendingUpdate = std::move(update);
}

std::string ListenerTopicEntry::DebugString() {
  // One snapshot serves the JSON flag and both maps, so they agree with each other.
  std::shared_ptr<const CdcFamilies> cdc = cdcFamilies();
  return "streamName(" + std::string(streamName_) + ") topicName_(" + std::string(topicName_) +
         ") feeds count(" + std::to_string(feeds.size()) + ") explicitFeeds count(" +
         std::to_string(explicitFeeds.size()) + ") needToFreeMem(1) updateSeqNum(" +
         std::to_string(updateSeqNum) + ") topicUniq(" + std::to_string(topicUniq) +
         ") refCount(" + std::to_string(refCount) + ") isOnUnknownList(" +
         std::to_string(isOnUnknownList ? 1 : 0) + ") TopicSubscriptionType(" +
         std::to_string(subscriptionType_) + ") hasUpdateWorkItem(" +
         PointerText(pendingUpdate.get()) + ") cdcCfCount(" + std::to_string(cdcCfCount) +
         ") cdcIsJson(" + std::to_string(cdc && cdc->isJson ? 1 : 0) +
         ") cdcCfIdMapCfName_: " + MapDump(cdc ? &cdc->names : nullptr) +
         " cdcCfIdMapJsonPath_:" + MapDump(cdc ? &cdc->jsonPaths : nullptr) +
         "\n oldCfNames_:" + ListDump(oldCfNames_) + "\n oldCfJsonPaths_:" +
         ListDump(oldCfJsonPaths_) + ") cdcVersion_(" + std::to_string(cdcVersion.load()) + ")";
}

// refCount starts at 0, so whoever creates an entry must set its first count before this is
// called.
void UnrefTopicEntry(ListenerTopicEntry *entry) {
  if (--entry->refCount == 0) delete entry;
}

}  // namespace tesk
