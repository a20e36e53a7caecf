#include "rowfmt/partial_document.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/trace.h"
#include "rowfmt/doc_codec_context.h"
#include "rowfmt/doc_key_value.h"
#include "rowfmt/document.h"
#include "rowfmt/row_index.h"

namespace tesk {

namespace {

struct KeyLevel {
  const char *name;
  uint32_t length;
};

// The key's levels, outermost first; false on an empty level.
bool SplitKey(const char *key, uint32_t length, std::vector<KeyLevel> *levels) {
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && key[i] != '\0') continue;
    if (i == start) return false;
    levels->push_back(KeyLevel{key + start, i - start});
    start = i + 1;
  }
  return true;
}

// The index records the times a node held in memory, where the placeholder
// stamp stands for the time it was encoded as: its parent's update time.
DocTimestamp Resolve(const fs::RowTime &t, const DocTimestamp &base) {
  DocTimestamp stamp{t.num1(), t.num2()};
  return stamp.IsPlaceholder() ? base : stamp;
}

void SetTimes(TimeDescriptor *times, const fs::RowIndexNodeInfo &info, const DocTimestamp &base) {
  times->SetCreateTime(Resolve(info.createtime(), base));
  times->SetUpdateTime(Resolve(info.updatetime(), base));
  times->SetDeleteTime(Resolve(info.deletetime(), base));
}

// The row index lists the indexed node's own times first, then those of
// its ancestors from the outermost in: level k (k >= 1) is ancestor k - 1.
const fs::RowIndexNodeInfo &LevelInfo(const fs::RowIndexEntry &entry, size_t level) {
  return entry.nodeinfo(static_cast<int>(level));
}

int Narrow(uint64_t v) { return static_cast<int>(v); }

// The debug traces of one rebuilt level: its times as the index gave them,
// its document, and each child read from the buffer.
void TraceRebuiltLevel(size_t level, const TimeDescriptor &times, const Document *doc,
                       const KeyLevel *levelKey) {
  GTrace *trace = CurrentTrace();
  if (trace == nullptr || !trace->Enabled(TraceModule::ApiCommon, TraceLevel::Debug)) return;
  const DocTimestamp &c = times.CreateTime(), &u = times.UpdateTime(), &d = times.DeleteTime();
  TESK_TRACE(ApiCommon, Debug, "anc %d %d %d %d %d %d %d\n", static_cast<int>(level),
             Narrow(c.time), Narrow(c.uniq), Narrow(u.time), Narrow(u.uniq), Narrow(d.time),
             Narrow(d.uniq));
  TESK_TRACE(ApiCommon, Debug, " curdoc %p up=%lu", static_cast<const void *>(doc),
             static_cast<unsigned long>(doc->Times().UpdateTime().time));
  const std::string levelName =
      levelKey ? std::string(levelKey->name, levelKey->length) : std::string();
  for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
    const DocKeyValue *kv = doc->GetChild(i);
    if (kv == nullptr) continue;
    TESK_TRACE(ApiCommon, Debug, "%d - childType %d, ", static_cast<int>(i),
               static_cast<int>(kv->value ? kv->value->GetType() : 0));
    const std::string key(reinterpret_cast<const char *>(kv->key), kv->key ? kv->keyLength : 0);
    char line[512];
    std::snprintf(
        line, sizeof line, " Child key=%s, len=%d so=%d sz=%d ut=%lu - levelKey=", key.c_str(),
        static_cast<int>(kv->keyLength), static_cast<int>(kv->fieldOrder),
        static_cast<int>(kv->valueSize), static_cast<unsigned long>(kv->times.UpdateTime().time));
    TESK_TRACE(ApiCommon, Debug, "%s%s", line, levelName.c_str());
  }
}

int Fail(int err) {
  std::printf("Failed to parse the partial document 2 %d.\n", err);
  return err;
}

}  // namespace

int DecodePartialDocument(ByteReader *r, Arena *arena, const fs::RowIndexEntry *entry,
                          const uint8_t *key, uint32_t keyLength, const fs::RowIndexHeader *header,
                          uint32_t startLevel, Document **document) {
  *document = nullptr;
  std::vector<KeyLevel> levels;
  char *keyCopy = nullptr;
  if (keyLength > 0) {
    keyCopy = static_cast<char *>(arena->AllocateUnaligned(keyLength));
    std::memcpy(keyCopy, key, keyLength);
    if (!SplitKey(keyCopy, keyLength, &levels)) return Fail(kDocMalformed);
  }
  // A key of n levels rebuilds n documents: the root and one per ancestor.
  size_t depth = levels.empty() ? 1 : levels.size();
  if (!levels.empty() &&
      (entry == nullptr || static_cast<size_t>(entry->nodeinfo_size()) < levels.size())) {
    std::printf("Failed to parse key levels %d @ % iter. Keys", static_cast<int>(levels.size()),
                entry ? entry->nodeinfo_size() : 0);
    return kDocMalformed;
  }
  if (startLevel != 0 && header == nullptr) return Fail(kDocMalformed);

  Document *root = Document::New(arena, true, false);
  DocCodecContext ctx;
  ctx.partialKey = reinterpret_cast<const uint8_t *>(keyCopy);
  ctx.partialKeyLength = keyLength;
  if (startLevel == 0) {
    int err = Document::DecodeHeader(root, r, &ctx);
    if (err != 0) return Fail(err);
    ctx.rowTs = DocTimestamp{root->RowHeader().time, root->RowHeader().uniq};
  } else {
    RowIndexHeaderToDocument(root, *header);
    ctx.rowTs = DocTimestamp{root->RowHeader().time, root->RowHeader().uniq};
  }
  // Chunks cannot be entered in the middle.
  if (root->RowHeader().compressed) return Fail(kDocMalformed);

  if (startLevel != 0) {
    fs::RowIndexNodeInfo rootInfo = header->rootinfo();
    SetTimes(&root->Times(), rootInfo, ctx.rowTs);
  }
  // Each level's times, resolved from the root down.
  std::vector<TimeDescriptor> levelTimes(depth);
  levelTimes[0] = root->Times();
  for (size_t k = 1; k < depth; ++k) {
    const DocTimestamp &base = k == 1 ? ctx.rowTs : levelTimes[k - 1].UpdateTime();
    SetTimes(&levelTimes[k], LevelInfo(*entry, k), base);
  }
  // Innermost level first: that is the order of the bytes.
  Document *below = nullptr;
  for (size_t k = depth; k-- > 0;) {
    Document *doc = k == 0 ? root : Document::New(arena, false, false);
    if (k > 0) doc->Times() = levelTimes[k];
    if (below != nullptr) {
      DocKeyValue *node = DocKeyValue::New(arena, false);
      node->SetKey(levels[k].name, levels[k].length, nullptr);
      node->SetContainer(below);
      node->times = levelTimes[k + 1];
      doc->AddChild(node, false);
    }
    ctx.parentTs = k == 0 ? &ctx.rowTs : &doc->Times().UpdateTime();
    ctx.depth = static_cast<uint32_t>(k);
    ctx.rootLevel = false;
    int err = doc->DecodeChildren(r, &ctx);
    doc->MarkSorted();
    if (err != 0) return Fail(err);
    TraceRebuiltLevel(k, k == 0 ? root->Times() : levelTimes[k], doc,
                      k < levels.size() ? &levels[k] : nullptr);
    below = doc;
  }
  *document = root;
  return 0;
}

}  // namespace tesk
