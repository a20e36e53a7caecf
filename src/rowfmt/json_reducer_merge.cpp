// One level of a reduction: the children of all versions are walked in key
// order together (or along the projected names), and for each key the
// versions' children are decided into at most one result field.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/json_reducer_call.h"
#include "rowfmt/projection_tree.h"

namespace tesk {
namespace {

// Marks a child that has no number yet while AssignFieldOrder runs.
constexpr uint32_t kUnorderedField = 0x7FFFFFFF;

// One version's child under the current key. The input index leads back to the version, which the
// field order needs later.
struct Pick {
  uint32_t input;
  DocKeyValue *child;
};

// Where a result field came from, for the field order across versions.
struct FieldRecord {
  // Index in the result's child list when the field was added, so it goes stale once that list is
  // sorted again.
  uint32_t position;
  DocTimestamp create;
  uint32_t sourceOrder;
};

// Working state of one ReduceNode call; a nested level builds its own. OnNode gets a pointer to it
// as the field context, which is valid only during the callback.
struct Level {
  ReduceCall *call = nullptr;
  std::vector<Document *> inputs;
  // The next unread child of each input; cursors only move forward.
  std::vector<uint32_t> cursors;
  std::vector<Pick> picks;  // the children under the current key, input order
  std::vector<std::vector<FieldRecord>> records;
  Document *result = nullptr;
  DocTimestamp levelDelete;  // the enclosing field's effective delete
  bool projection = false;
};

// The outcome of one field decision.
struct Decision {
  DocKeyValue *node = nullptr;
  uint32_t input = 0;  // the input that gave the earliest create
  DocTimestamp create;
  uint32_t sourceOrder = 0;
};

// The values index FieldStamps::newestFull. Every type except map and array, NULL included, falls
// under kClassOther.
enum TypeClass { kClassMap = 0, kClassArray = 1, kClassOther = 2 };

uint32_t TypeOf(const DocKeyValue *kv) { return kv->value ? kv->value->GetType() : TYPE_UNKNOWN; }
int ClassOf(uint32_t type) {
  return type == TYPE_MAP ? kClassMap : type == TYPE_ARRAY ? kClassArray : kClassOther;
}
bool IsContainerType(uint32_t type) { return type == TYPE_MAP || type == TYPE_ARRAY; }
int64_t TimeOf(const DocTimestamp &s) { return static_cast<int64_t>(s.time); }

DocKeyValue *CurrentChild(Level &lv, uint32_t i) {
  Document *doc = lv.inputs[i];
  // Empty slots are skipped for good, so the cursor rests on a real child or at the end. Callers
  // take a null as an exhausted input.
  while (lv.cursors[i] < doc->ChildCount() && doc->GetChild(lv.cursors[i]) == nullptr)
    ++lv.cursors[i];
  return doc->GetChild(lv.cursors[i]);
}

// Selects the smallest key among the inputs and every input that has it.
bool NextKey(Level &lv) {
  lv.picks.clear();
  DocKeyValue *best = nullptr;
  for (uint32_t i = 0; i < lv.inputs.size(); ++i) {
    DocKeyValue *c = CurrentChild(lv, i);
    if (c != nullptr && (best == nullptr || CompareEntries(c, best) < 0)) best = c;
  }
  if (best == nullptr) return false;
  // Only the inputs that hold the chosen key move on. With keys {a, c} and {b, c}, successive
  // calls give a from the first, b from the second, then c with two picks.
  for (uint32_t i = 0; i < lv.inputs.size(); ++i) {
    DocKeyValue *c = CurrentChild(lv, i);
    if (c != nullptr && CompareEntries(c, best) == 0) {
      lv.picks.push_back({i, c});
      ++lv.cursors[i];
    }
  }
  return true;
}

int CompareName(const DocKeyValue *kv, const char *name, uint32_t length) {
  const uint32_t n = std::min(kv->keyLength, length);
  // The shared prefix is compared bytewise, then the shorter name sorts first: "ab" comes before
  // "abc". With an empty name memcmp is not called, so its pointer may be null.
  const int c = n == 0 ? 0 : std::memcmp(kv->key, name, n);
  if (c != 0) return c;
  return kv->keyLength < length ? -1 : kv->keyLength > length ? 1 : 0;
}

// Moves every input to its first child at or above the name and selects
// those whose child has it.
void NextProjectedKey(Level &lv, const char *name, uint32_t length) {
  // Since cursors never move back, names have to arrive in CompareName's order; one that came late
  // would find its children already passed. Picks stay empty when no version has the name, and
  // MergeField handles that case.
  lv.picks.clear();
  for (uint32_t i = 0; i < lv.inputs.size(); ++i) {
    DocKeyValue *c = CurrentChild(lv, i);
    while (c != nullptr && CompareName(c, name, length) < 0) {
      ++lv.cursors[i];
      c = CurrentChild(lv, i);
    }
    if (c != nullptr && CompareName(c, name, length) == 0) {
      lv.picks.push_back({i, c});
      ++lv.cursors[i];
    }
  }
}

// A new node under `like`'s key (a name or an array index).
DocKeyValue *NodeLike(Arena *arena, const DocKeyValue *like, DocValue *value) {
  // An index descriptor is copied into the arena, but key bytes are shared with `like` and the
  // value is taken by pointer, so what they point to has to outlive the result.
  DocKeyValue *kv = DocKeyValue::New(arena, like->isArrayElement);
  if (like->isArrayElement && like->index != nullptr) {
    auto *index = new (arena->Allocate(sizeof(ArrayIndexDescriptor)))
        ArrayIndexDescriptor(*like->index);
    kv->SetDescriptor(index, value);
  } else {
    kv->key = like->key;
    kv->keyLength = like->keyLength;
    kv->value = value;
  }
  return kv;
}

DocValue *NullValue(Arena *arena) {
  DocValue *v = DocValue::NewInArena(arena);
  v->SetNull();
  return v;
}

// True when only part of this field is wanted, so the projection must go on inside it. For a path
// that selects elements of an array while kPositionalArrays is off, it is false and the whole
// field is merged.
bool ProjectionGoesBelow(const Level &lv, const FPTreeNodeV2 *fp) {
  if (!lv.projection || fp == nullptr || fp->IsProjected()) return false;
  const bool hasElements = fp->indexChildren != nullptr || fp->allElements != nullptr;
  if (fp->namedChildren == nullptr && !hasElements) return false;
  return lv.call->Flag(JsonRCRV2::kPositionalArrays) || !hasElements;
}

void ShowNode(const Level &lv, DocKeyValue *node, FPTreeNodeV2 *fp) {
  lv.call->EachListener([&](const ReducerListener &l) {
    if (l.OnNode) l.OnNode(l.context, node, fp, &lv);
  });
}

bool FieldDropped(const Level &lv, DocKeyValue *node) {
  bool dropped = false;
  lv.call->EachListener([&](const ReducerListener &l) {
    // The first listener to drop the field settles it, and OnField is not called on those after
    // it.
    if (!dropped && l.OnField) dropped = l.OnField(l.context, node) != 0;
  });
  return dropped;
}

// Newest stamps of the children under one key, by kind of write.
struct FieldStamps {
  // Starts at the enclosing delete and is raised by the children's own deletes and by writes of a
  // type that lost.
  DocTimestamp latestDelete;
  DocTimestamp latestUpdate;
  // Newest update per TypeClass among children that have a create time.
  DocTimestamp newestFull[3];
  // Newest updates of maps and arrays without a create time, which change a container but do not
  // create it.
  DocTimestamp partialMap, partialArray;
  uint32_t type = TYPE_UNKNOWN;
};

// Which type the field takes and from when its writes count.
FieldStamps ChooseFieldType(const Level &lv) {
  FieldStamps s;
  s.latestDelete = lv.levelDelete;
  bool haveWinner = false;
  DocTimestamp winnerUpdate;
  for (const Pick &p : lv.picks) {
    if (p.child->value == nullptr) continue;  // a node never given a value
    const TimeDescriptor &t = p.child->times;
    const uint32_t type = TypeOf(p.child);
    s.latestDelete = NewerStamp(s.latestDelete, t.DeleteTime());
    // A partial update cannot win the type in this loop; its stamp is kept aside and weighed
    // afterwards.
    if (!t.CreateTime().IsValid()) {
      if (type == TYPE_MAP) s.partialMap = NewerStamp(s.partialMap, t.UpdateTime());
      if (type == TYPE_ARRAY) s.partialArray = NewerStamp(s.partialArray, t.UpdateTime());
      continue;
    }
    DocTimestamp &full = s.newestFull[ClassOf(type)];
    full = NewerStamp(full, t.UpdateTime());
    if (haveWinner) {
      const int c = CompareDocStamps(t.UpdateTime(), winnerUpdate);
      // The newest full write picks the type. On equal stamps the larger type number does, so the
      // choice does not depend on the order of the inputs.
      if (c < 0 || (c == 0 && type < s.type)) continue;
      if (type != s.type) s.latestDelete = NewerStamp(s.latestDelete, winnerUpdate);
    }
    haveWinner = true;
    s.type = type;
    winnerUpdate = t.UpdateTime();
  }
  s.latestUpdate = winnerUpdate;
  auto raiseDelete = [&](const DocTimestamp &t) { s.latestDelete = NewerStamp(s.latestDelete, t); };
  // A newer partial array update turns the field into an array.
  auto arrayWins = [&](const DocTimestamp &full) {
    // A scalar written in full at 10 and an array updated in part at 20 give an array with update
    // time 20, and the delete is raised to at least 10. On equal stamps the full write stands.
    if (!StampLess(full, s.partialArray)) return false;
    s.type = TYPE_ARRAY;
    s.latestUpdate = s.partialArray;
    raiseDelete(full);
    return true;
  };
  if (!haveWinner) {
    // Without a full write the newer partial update decides, and a tie goes to the map. A field
    // that was only deleted also lands on map; its NULL child then fails the type test in
    // SelectChildren, which leads to the delete marker.
    s.type = s.partialArray.IsValid() &&
                     (!s.partialMap.IsValid() || StampLess(s.partialMap, s.partialArray))
                 ? TYPE_ARRAY
                 : TYPE_MAP;
  } else if (s.type == TYPE_MAP) {
    // A full write of another type acts as a delete. With a map updated at 5, an array written at
    // 10 and a map written at 20, the delete becomes 10 and the map from 5 is left out.
    raiseDelete(s.newestFull[kClassOther]);
    raiseDelete(s.newestFull[kClassArray]);
    if (!arrayWins(s.newestFull[kClassMap]))
      s.latestUpdate = NewerStamp(s.latestUpdate, s.partialMap);
  } else if (s.type == TYPE_ARRAY) {
    raiseDelete(s.newestFull[kClassOther]);
    raiseDelete(s.newestFull[kClassMap]);
  } else {
    raiseDelete(s.newestFull[kClassArray]);
    raiseDelete(s.newestFull[kClassMap]);
    arrayWins(s.newestFull[kClassOther]);
  }
  return s;
}

// The children of the field's type that its deletes leave: every one for
// a map or an array, the one chosen value for a scalar. The field's create
// time is the earliest among them.
std::vector<const Pick *> SelectChildren(const Level &lv, const FieldStamps &s, Decision *d) {
  auto noteCreate = [d](const Pick &p) {
    // The comparison is strict, so on equal create times the earlier input stays the source of the
    // field order.
    const DocTimestamp &c = p.child->times.CreateTime();
    if (c.IsValid() && (!d->create.IsValid() || StampLess(c, d->create))) {
      d->create = c;
      d->input = p.input;
      d->sourceOrder = p.child->fieldOrder;
    }
  };
  std::vector<const Pick *> chosen;
  const Pick *scalar = nullptr;
  for (const Pick &p : lv.picks) {
    if (p.child->value == nullptr) continue;
    const TimeDescriptor &t = p.child->times;
    const uint32_t type = TypeOf(p.child);
    // A write with the same stamp as the delete survives; only older ones are hidden.
    if (StampLess(t.UpdateTime(), s.latestDelete)) continue;
    if (IsContainerType(s.type)) {
      if (type == s.type) {
        chosen.push_back(&p);
        noteCreate(p);
      }
      continue;
    }
    if (t.UpdateTime() != s.latestUpdate) continue;
    // Among equal updates a NULL never replaces a choice; the larger value wins.
    if (type != s.type && type != TYPE_NULL) continue;
    // Two integers 3 and 7 with the same update time give 7 whatever their order, and a NULL
    // chosen first gives way to either.
    if (scalar == nullptr ||
        (type != TYPE_NULL &&
         (TypeOf(scalar->child) == TYPE_NULL || p.child->value->Compare(scalar->child->value) > 0)))
      scalar = &p;
  }
  if (scalar != nullptr) {
    chosen.push_back(scalar);
    noteCreate(*scalar);
  }
  return chosen;
}

DocKeyValue *MakeResultNode(const Level &lv, const FieldStamps &s, const DocKeyValue *first,
                            DocValue *value, const DocTimestamp &create) {
  DocKeyValue *kv = NodeLike(lv.call->arena, first, value);
  // With several versions the source numbers do not fit together, so the order is settled later in
  // AddDecided and AssignFieldOrder.
  if (lv.inputs.size() == 1) kv->fieldOrder = first->fieldOrder;
  kv->times.SetCreateTime(create);
  // A delete equal to the enclosing one is already known from the level above and is not repeated
  // on the field.
  if (IsContainerType(s.type) && s.latestDelete != lv.levelDelete)
    kv->times.SetDeleteTime(s.latestDelete);
  // With no full write latestUpdate is not valid, unless a partial array set it, and the newer
  // partial stamp stands in.
  kv->times.SetUpdateTime(s.latestUpdate.IsValid() ? s.latestUpdate
                                                   : NewerStamp(s.partialMap, s.partialArray));
  return kv;
}

// Decides the field under the current key; `name` is the projected name
// looked for (named projection).
Decision MergeField(Level &lv, FPTreeNodeV2 *fp, const char *name, uint32_t nameLength) {
  ReduceCall &call = *lv.call;
  Decision d;
  FieldStamps s = ChooseFieldType(lv);
  if (lv.picks.empty()) {
    const bool named = fp != nullptr && (fp->parent == nullptr || fp->keyLength > 0);
    if (named && s.latestDelete.IsValid()) {
      // No version has the projected name, but the enclosing delete covers it. The marker exists
      // only so that OnField can see that delete; it never enters the result.
      DocKeyValue *marker = DocKeyValue::New(call.arena, false);
      marker->key = reinterpret_cast<const uint8_t *>(name);
      marker->keyLength = nameLength;
      marker->value = NullValue(call.arena);
      marker->times.SetUpdateTime(s.latestDelete);
      marker->times.SetDeleteTime(s.latestDelete);
      if (!FieldDropped(lv, marker)) ShowNode(lv, nullptr, fp);
    }
    return d;
  }
  const DocKeyValue *first = lv.picks[0].child;
  // Listeners judge the field by the child of the first input that has it, before the versions are
  // merged.
  if (FieldDropped(lv, lv.picks[0].child)) {
    ShowNode(lv, nullptr, fp);
    return d;
  }
  std::vector<const Pick *> chosen = SelectChildren(lv, s, &d);
  // With no create time left, either everything was deleted or only partial updates remain, and
  // without keepDeletes neither makes a field.
  if (!call.keepDeletes() && !d.create.IsValid()) {
    ShowNode(lv, nullptr, fp);
    return d;
  }
  if (!chosen.empty()) {
    const bool below = ProjectionGoesBelow(lv, fp);
    if (IsContainerType(s.type)) {
      std::vector<Document *> nested;
      for (const Pick *p : chosen)
        if (Document *doc = p->child->value->GetDocument()) nested.push_back(doc);
      // The field's effective delete becomes the level delete of the nested merge, so it also
      // hides older writes deeper down. With no nested document the call returns null and the
      // field gets no node.
      Document *merged =
          ReduceNode(&call, nested, false, below ? fp : nullptr, below, s.latestDelete);
      if (merged != nullptr) {
        DocValue *v = DocValue::NewInArena(call.arena);
        if (merged->IsArray())
          v->SetArray(merged);
        else
          v->SetMap(merged);
        d.node = MakeResultNode(lv, s, chosen[0]->child, v, d.create);
      }
    } else if (!lv.projection || fp == nullptr || fp->IsProjected()) {
      // Reached only if the field itself is wanted: a path that leads on below it finds nothing in
      // a scalar. The value is shared with the input, not copied.
      d.node = MakeResultNode(lv, s, chosen[0]->child, chosen[0]->child->value, d.create);
      d.node->times.ClearDeleteTime();
    }
  } else if (call.keepDeletes() && StampLess(lv.levelDelete, s.latestDelete) &&
             TimeOf(s.latestDelete) >= call.purgeBefore()) {
    // Leaves a marker for a delete that the level above does not already cover and that is not yet
    // due for purging. With an enclosing delete at 10 and purgeBefore 20, a delete at 30 is kept
    // and one at 15 vanishes.
    d.node = NodeLike(call.arena, first, NullValue(call.arena));
    d.node->times.SetUpdateTime(s.latestDelete);
    d.node->times.SetDeleteTime(s.latestDelete);
    d.input = lv.picks[0].input;
    d.sourceOrder = first->fieldOrder;
  }
  // Listeners also hear of fields that ended without a node.
  ShowNode(lv, d.node, fp);
  return d;
}

// Field numbers in the order the fields were first created across the
// versions; fields nobody created come last, in position order.
void AssignFieldOrder(Level &lv) {
  Document *result = lv.result;
  for (uint32_t i = 0; i < result->ChildCount(); ++i)
    if (DocKeyValue *kv = result->GetChild(i)) kv->fieldOrder = kUnorderedField;
  // Each input's records are put in that version's own field order first, since the merge below
  // only looks at the head of each list.
  for (std::vector<FieldRecord> &r : lv.records)
    std::stable_sort(r.begin(), r.end(), [](const FieldRecord &a, const FieldRecord &b) {
      return a.sourceOrder < b.sourceOrder;
    });
  std::vector<size_t> next(lv.records.size(), 0);
  uint32_t order = 0;
  for (;;) {
    const FieldRecord *best = nullptr;
    size_t bestInput = 0;
    for (size_t i = 0; i < lv.records.size(); ++i) {
      if (next[i] >= lv.records[i].size()) continue;
      const FieldRecord &r = lv.records[i][next[i]];
      if (best != nullptr) {
        // The head with the earliest create time goes next, then the lower source order, then the
        // lower input. With a (50) before c (10) in one version and b (20) in another, the result
        // is b, a, c: c has to wait for a, because a version's own order is kept.
        const int c = CompareDocStamps(r.create, best->create);
        if (c > 0 || (c == 0 && r.sourceOrder >= best->sourceOrder)) continue;
      }
      best = &r;
      bestInput = i;
    }
    if (best == nullptr) break;
    if (DocKeyValue *kv = result->GetChild(best->position)) kv->fieldOrder = order++;
    ++next[bestInput];
  }
  for (uint32_t i = 0; i < result->ChildCount(); ++i) {
    DocKeyValue *kv = result->GetChild(i);
    if (kv != nullptr && kv->fieldOrder == kUnorderedField) kv->fieldOrder = order++;
  }
}

// Adds a decided node; an element picked by position takes the projected
// position.
void AddDecided(Level &lv, const Decision &d, bool trackOrder, const FPTreeNodeV2 *positional) {
  DocKeyValue *node = d.node;
  if (positional != nullptr) {
    // Works on a copy, so the node already shown to the listeners keeps its own index. The cached
    // size is reset because the new position can change it.
    auto *copy = new (lv.call->arena->Allocate(sizeof(DocKeyValue))) DocKeyValue(*node);
    copy->cachedSize = 0;
    copy->SetPosition(static_cast<uint32_t>(positional->index), node->value);
    lv.result->AddChild(copy, false);
    return;
  }
  // Array elements need no field order, and with one input MakeResultNode has already copied it.
  const bool keepOrder = node->isArrayElement || lv.inputs.size() == 1;
  const uint32_t position = lv.result->AddChild(node, !keepOrder);
  // Filed under the input that gave the earliest create time, since the source order only has
  // meaning within that version.
  if (trackOrder) lv.records[d.input].push_back({position, d.create, d.sourceOrder});
}

}  // namespace

Document *ReduceNode(ReduceCall *call, std::vector<Document *> documents, bool root,
                     FPTreeNodeV2 *fpNode, bool projection, DocTimestamp parentDelete) {
  Level lv;
  lv.call = call;
  lv.projection = projection;
  lv.levelDelete = parentDelete;
  if (root) {
    lv.inputs = PrepareRoot(call, documents, projection, &lv.result, &lv.levelDelete);
    if (lv.inputs.empty()) {
      // After a failure no listener gets a document. A null result without an error is still
      // handed on.
      if (call->error == 0) call->HandDocument(lv.result);
      return lv.result;
    }
  } else {
    if (documents.empty()) return nullptr;
    Document *only = documents[0];
    // A single nested version can skip the merge only if nothing in it has to be filtered or
    // purged: with purgeBefore 20, one created at 30 is returned as it is, one created at 20 is
    // walked. Every listener must accept inputs too.
    if (documents.size() == 1 && !projection && call->keepDeletes() &&
        call->purgeBefore() < TimeOf(only->Times().CreateTime()) && call->MayPassInput())
      return only;
    lv.inputs = documents;
    // The first document can speak for all, because SelectChildren keeps only containers of one
    // type.
    lv.result = Document::New(call->arena, false, only->IsArray());
  }
  // The walk relies on key order. Sorting happens in place, so the input documents themselves are
  // changed.
  for (Document *doc : lv.inputs)
    if (!doc->IsSorted()) doc->SortChildren();
  lv.cursors.assign(lv.inputs.size(), 0);

  bool trackOrder = call->Flag(JsonRCRV2::kFieldOrder) && lv.inputs.size() >= 2;
  for (Document *doc : lv.inputs) trackOrder = trackOrder && !doc->IsArray();
  if (trackOrder) lv.records.resize(lv.inputs.size());

  const bool arrayLevel = lv.result->IsArray();
  const bool positional = projection && arrayLevel && call->Flag(JsonRCRV2::kPositionalArrays);
  // Projected names never match array elements.
  const bool walk = !projection || !arrayLevel || positional;
  FPTreeChildIterator it;
  // Below the root, `projection` is true only when ProjectionGoesBelow found children under this
  // node, so there is something to iterate.
  if (projection) it.Init(fpNode, positional);
  uint32_t running = 0;
  while (walk) {
    FPTreeNodeV2 *target = nullptr;
    if (projection && (target = it.Next()) == nullptr) break;
    if (positional) {
      // Raised before any element is found, so the result counts as positional even if the array
      // turns out too short.
      call->flags() |= JsonRCRV2::kPositionalApplied;
      bool have = NextKey(lv);
      // `running` counts the merged elements used so far. For targets 2 and 4 the first takes
      // three steps to reach element 2 and leaves the count at 3; the second takes two more to
      // reach element 4. Targets must therefore come in ascending order, and an element that
      // yields no node still uses up its position.
      for (; have && running < static_cast<uint32_t>(target->index); ++running) have = NextKey(lv);
      if (!have) break;
      ++running;
      Decision d = MergeField(lv, target, nullptr, 0);
      if (d.node != nullptr) AddDecided(lv, d, false, target);
      continue;
    }
    if (projection) {
      NextProjectedKey(lv, target->key, target->keyLength);
    } else if (!NextKey(lv)) {
      break;
    }
    Decision d = MergeField(lv, target, target ? target->key : nullptr,
                            target ? target->keyLength : 0);
    if (d.node != nullptr) AddDecided(lv, d, trackOrder, nullptr);
  }

  Document *result = lv.result;
  // A projection that found nothing gives null, unless kKeepEmpty is set together with positional
  // arrays or keepDeletes. Without a projection an empty map or array is a valid result.
  if (result->ChildCount() == 0 && projection &&
      !((call->Flag(JsonRCRV2::kPositionalArrays) || call->keepDeletes()) &&
        call->Flag(JsonRCRV2::kKeepEmpty)))
    result = nullptr;
  if (result != nullptr) {
    // Has to come before SortChildren, because the records refer to children by their position at
    // the time they were added.
    if (!arrayLevel && trackOrder && result->ChildCount() >= 2) AssignFieldOrder(lv);
    if (projection && !positional)
      result->SortChildren();
    else
      result->MarkSorted();
  }
  if (root) call->HandDocument(result);
  return result;
}

}  // namespace tesk
