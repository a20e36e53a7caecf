// Applying a client's document to a stored one: the versions are merged
// field by field, as a server of JSON tables merges a row's versions.
// Per level, a version is left out whole when it is older than the newest
// delete of the level; per field the newest full write (a node with a
// creation time) decides the field's type, deletes and other-typed writes
// hide what is older, maps and arrays merge what every version not older
// than the field's delete holds, and a scalar is the value of the newest
// write (on equal stamps the larger value). A field that no version
// created is a delete marker (or a partial update not yet applied to
// anything) and is kept only while markers are.
#include "testcluster/table_documents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr SimStamp kPlaceholder{1, 0};

SimStamp Newer(const SimStamp &a, const SimStamp &b) { return a < b ? b : a; }
bool IsContainer(uint32_t type) { return type == kDocMap || type == kDocArray; }
bool IsNumeric(uint32_t type) { return type >= kDocByte && type <= kDocDouble; }

int64_t SignedOf(const std::string &payload) {
  uint64_t v = 0;
  for (size_t i = 0; i < payload.size() && i < 8; ++i) {
    v |= uint64_t{static_cast<uint8_t>(payload[i])} << (8 * i);
  }
  const size_t bits = 8 * std::min<size_t>(payload.size(), 8);
  if (bits > 0 && bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t{0} << bits;
  return static_cast<int64_t>(v);
}

double NumberOf(const SimDocNode &n) {
  if (n.type == kDocFloat) {
    float f = 0;
    std::memcpy(&f, n.payload.data(), std::min(n.payload.size(), sizeof f));
    return f;
  }
  if (n.type == kDocDouble) {
    double d = 0;
    std::memcpy(&d, n.payload.data(), std::min(n.payload.size(), sizeof d));
    return d;
  }
  return static_cast<double>(SignedOf(n.payload));
}

// The order of two scalar values: numbers by value, values of one type by
// their bytes (integral ones signed), others by type.
int CompareValues(const SimDocNode &a, const SimDocNode &b) {
  if (IsNumeric(a.type) && IsNumeric(b.type)) {
    if (a.type != kDocFloat && a.type != kDocDouble && b.type != kDocFloat &&
        b.type != kDocDouble) {
      const int64_t x = SignedOf(a.payload), y = SignedOf(b.payload);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    const double x = NumberOf(a), y = NumberOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.type >= kDocDate && a.type <= kDocInterval) {
    const int64_t x = SignedOf(a.payload), y = SignedOf(b.payload);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.payload.compare(b.payload);
}

// The key of a field within its level: a name, or an array index (by
// kind, positional first, then stamp, then key bytes).
struct FieldKey {
  bool element;
  const SimDocNode *node;
  bool operator<(const FieldKey &o) const {
    if (!element) return node->name < o.node->name;
    const SimDocIndex &a = node->index, &b = o.node->index;
    if (a.associative != b.associative) return !a.associative;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.key < b.key;
  }
};

// One field decided: the node (when one results) and what orders it among
// its siblings.
struct Decided {
  SimDocNode node;
  SimStamp created;
  uint32_t sourceOrder = 0;
  size_t input = 0;
};

std::vector<SimDocNode> MergeLevel(const std::vector<const std::vector<SimDocNode> *> &inputs,
                                   bool elements, const SimStamp &levelDelete, bool keepDeletes);

// The field of the children one key has in the inputs (in input order).
bool MergeField(const std::vector<std::pair<size_t, const SimDocNode *>> &children,
                const SimStamp &levelDelete, bool keepDeletes, Decided *out) {
  enum { kMapWrites, kArrayWrites, kOtherWrites };
  SimStamp latestDelete = levelDelete, newestFull[3], partialMap, partialArray;
  const SimDocNode *winner = nullptr;
  for (const auto &[input, c] : children) {
    latestDelete = Newer(latestDelete, c->times.remove);
    if (!c->times.create.Set()) {
      if (c->type == kDocMap) partialMap = Newer(partialMap, c->times.update);
      if (c->type == kDocArray) partialArray = Newer(partialArray, c->times.update);
      continue;
    }
    const int kind = c->type == kDocMap ? kMapWrites : c->type == kDocArray ? kArrayWrites
                                                                             : kOtherWrites;
    newestFull[kind] = Newer(newestFull[kind], c->times.update);
    if (winner != nullptr) {
      if (c->times.update < winner->times.update) continue;
      if (c->times.update == winner->times.update && c->type < winner->type) continue;
      if (c->type != winner->type) latestDelete = Newer(latestDelete, winner->times.update);
    }
    winner = c;
  }
  uint32_t type = kDocMap;
  SimStamp latestUpdate;
  // A partial array update newer than the full writes of the winner's
  // kind makes the field an array, hiding those writes.
  auto arrayOver = [&](const SimStamp &full) {
    if (!(full < partialArray)) return false;
    type = kDocArray;
    latestUpdate = partialArray;
    latestDelete = Newer(latestDelete, full);
    return true;
  };
  if (winner == nullptr) {
    const bool array = partialArray.Set() && (!partialMap.Set() || partialMap < partialArray);
    type = array ? kDocArray : kDocMap;
    latestUpdate = array ? partialArray : partialMap;
  } else if (winner->type == kDocMap) {
    latestDelete = Newer(latestDelete, Newer(newestFull[kOtherWrites], newestFull[kArrayWrites]));
    if (!arrayOver(newestFull[kMapWrites])) {
      type = kDocMap;
      latestUpdate = Newer(winner->times.update, partialMap);
    }
  } else if (winner->type == kDocArray) {
    latestDelete = Newer(latestDelete, Newer(newestFull[kOtherWrites], newestFull[kMapWrites]));
    type = kDocArray;
    latestUpdate = Newer(winner->times.update, partialArray);
  } else {
    latestDelete = Newer(latestDelete, Newer(newestFull[kArrayWrites], newestFull[kMapWrites]));
    if (!arrayOver(newestFull[kOtherWrites])) {
      type = winner->type;
      latestUpdate = winner->times.update;
    }
  }
  // The versions that make the field: containers of its type not older
  // than its delete; of scalars the one newest write.
  std::vector<std::pair<size_t, const SimDocNode *>> selected;
  for (const auto &entry : children) {
    const SimDocNode *c = entry.second;
    if (c->times.update < latestDelete) continue;
    if (IsContainer(type)) {
      if (c->type == type) selected.push_back(entry);
      continue;
    }
    if (IsContainer(c->type) || c->times.update != latestUpdate) continue;
    if (selected.empty()) {
      selected.push_back(entry);
    } else if (c->type != kDocNull && (selected[0].second->type == kDocNull ||
                                       CompareValues(*c, *selected[0].second) > 0)) {
      selected[0] = entry;
    }
  }
  SimStamp created;
  size_t creator = 0;
  for (size_t i = 0; i < selected.size(); ++i) {
    const SimStamp &c = selected[i].second->times.create;
    if (c.Set() && (!created.Set() || c < created)) {
      created = c;
      creator = i;
    }
  }
  const SimDocNode &first = *children.front().second;
  if (selected.empty()) {
    if (!keepDeletes || !(levelDelete < latestDelete)) return false;
    out->node = SimDocNode();
    out->node.name = first.name;
    out->node.index = first.index;
    out->node.type = kDocNull;
    out->node.times.update = out->node.times.remove = latestDelete;
    out->created = latestDelete;
    out->sourceOrder = first.order;
    out->input = children.front().first;
    return true;
  }
  if (!keepDeletes && !created.Set()) return false;
  const SimDocNode &source = *selected[creator].second;
  SimDocNode &node = out->node;
  node = SimDocNode();
  node.name = selected[0].second->name;
  node.index = selected[0].second->index;
  node.order = source.order;
  node.times.create = created;
  node.times.update = latestUpdate.Set() ? latestUpdate : Newer(partialMap, partialArray);
  if (IsContainer(type)) {
    node.type = type;
    if (latestDelete != levelDelete) node.times.remove = latestDelete;
    std::vector<const std::vector<SimDocNode> *> nested;
    for (const auto &entry : selected) nested.push_back(&entry.second->children);
    node.children = MergeLevel(nested, type == kDocArray, latestDelete, keepDeletes);
  } else {
    node.type = selected[0].second->type;
    node.payload = selected[0].second->payload;
  }
  out->created = created.Set() ? created : node.times.update;
  out->sourceOrder = source.order;
  out->input = selected[creator].first;
  return true;
}

std::vector<SimDocNode> MergeLevel(const std::vector<const std::vector<SimDocNode> *> &inputs,
                                   bool elements, const SimStamp &levelDelete, bool keepDeletes) {
  std::map<FieldKey, std::vector<std::pair<size_t, const SimDocNode *>>> fields;
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (const SimDocNode &child : *inputs[i]) {
      fields[FieldKey{elements, &child}].emplace_back(i, &child);
    }
  }
  std::vector<Decided> decided;
  for (const auto &[key, children] : fields) {
    Decided d;
    if (MergeField(children, levelDelete, keepDeletes, &d)) decided.push_back(std::move(d));
  }
  // Fields from several versions are numbered again in the order they were
  // created; a single version's keep their numbers.
  if (!elements && inputs.size() > 1) {
    std::vector<Decided *> byCreation;
    for (Decided &d : decided) byCreation.push_back(&d);
    std::stable_sort(byCreation.begin(), byCreation.end(), [](const Decided *a, const Decided *b) {
      if (a->created != b->created) return a->created < b->created;
      if (a->sourceOrder != b->sourceOrder) return a->sourceOrder < b->sourceOrder;
      return a->input < b->input;
    });
    for (size_t i = 0; i < byCreation.size(); ++i) {
      byCreation[i]->node.order = static_cast<uint32_t>(i);
    }
  }
  std::vector<SimDocNode> out;
  out.reserve(decided.size());
  for (Decided &d : decided) out.push_back(std::move(d.node));
  return out;
}

// Placeholder times become the write's stamp; a node sent without any
// time is written with what holds it (created and updated as it is).
void StampTimes(SimDocTimes *times, const SimStamp &stamp, const SimDocTimes &holder) {
  if (!times->create.Set() && !times->update.Set() && !times->remove.Set()) {
    times->create = holder.create;
    times->update = holder.update;
    return;
  }
  for (SimStamp *t : {&times->create, &times->update, &times->remove}) {
    if (*t == kPlaceholder) *t = stamp;
  }
}

void StampNodes(std::vector<SimDocNode> *nodes, const SimStamp &stamp, const SimDocTimes &holder) {
  for (SimDocNode &node : *nodes) {
    StampTimes(&node.times, stamp, holder);
    StampNodes(&node.children, stamp, node.times);
  }
}

// The document as written: the row stamp its newest update.
std::string Written(SimDocument doc, bool hasDeletes) {
  doc.row = doc.times.update;
  doc.hasDeletes = hasDeletes;
  return WriteDocument(doc);
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  const size_t bracket = path.find('[');
  if (bracket != std::string_view::npos) path = path.substr(0, bracket);
  while (true) {
    const size_t dot = path.find('.');
    out.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    path.remove_prefix(dot + 1);
  }
}

// The fields of `from` on the paths (each the segments still to walk).
std::vector<SimDocNode> Project(const std::vector<SimDocNode> &from,
                                const std::vector<std::vector<std::string_view>> &paths) {
  std::vector<SimDocNode> out;
  for (const SimDocNode &node : from) {
    std::vector<std::vector<std::string_view>> below;
    bool whole = false;
    for (const auto &path : paths) {
      if (path.empty() || path[0] != node.name) continue;
      if (path.size() == 1) whole = true;
      below.emplace_back(path.begin() + 1, path.end());
    }
    if (whole) {
      out.push_back(node);
    } else if (!below.empty() && node.type == kDocMap) {
      SimDocNode kept = node;
      kept.children = Project(node.children, below);
      if (!kept.children.empty()) out.push_back(std::move(kept));
    }
  }
  return out;
}

}  // namespace

SimStamp NextWriteStamp() {
  static std::mutex mutex;
  static SimStamp last;
  const int64_t now = CurrentClock().RealtimeNanos() / 1000000;
  std::lock_guard<std::mutex> lock(mutex);
  last = now > last.time ? SimStamp{now, 1} : SimStamp{last.time, last.uniq + 1};
  return last;
}

void StampDocument(SimDocument *doc, const SimStamp &stamp) {
  StampTimes(&doc->times, stamp, SimDocTimes{stamp, stamp, SimStamp()});
  StampNodes(&doc->children, stamp, doc->times);
}

bool MergeDocuments(const std::vector<const SimDocument *> &versions, bool keepDeletes,
                    SimDocument *out) {
  SimStamp latestUpdate, latestDelete;
  for (const SimDocument *v : versions) {
    latestUpdate = Newer(latestUpdate, v->times.update);
    latestDelete = Newer(latestDelete, v->times.remove);
  }
  std::vector<const std::vector<SimDocNode> *> kept;
  SimStamp created;
  for (const SimDocument *v : versions) {
    if (v->times.update < latestDelete) continue;
    kept.push_back(&v->children);
    if (v->times.create.Set() && (!created.Set() || v->times.create < created)) {
      created = v->times.create;
    }
  }
  *out = SimDocument();
  if ((kept.empty() || !created.Set()) && !(keepDeletes && latestDelete.Set())) return false;
  out->times = SimDocTimes{created, latestUpdate, latestDelete};
  out->row = latestUpdate;
  out->children = MergeLevel(kept, false, latestDelete, keepDeletes);
  return true;
}

int32_t ApplyDocument(const std::string &stored, std::string_view sent, const SimStamp &stamp,
                      std::string *merged, bool *kept) {
  SimDocument write, before, after, served;
  if (!ReadDocument(sent, &write)) return kInvalid;
  StampDocument(&write, stamp);
  std::vector<const SimDocument *> versions;
  if (!stored.empty() && ReadDocument(stored, &before)) versions.push_back(&before);
  versions.push_back(&write);
  *kept = MergeDocuments(versions, true, &after) &&
          MergeDocuments({&after}, false, &served) && !served.children.empty();
  if (!*kept) {
    merged->clear();
    return 0;
  }
  // A document that holds nothing a reader would miss is kept as served.
  const std::string clean = Written(served, false);
  *merged = clean == Written(after, false) ? clean : Written(after, true);
  return 0;
}

std::string ServedDocument(const std::string &stored) {
  SimDocument doc, served;
  if (stored.empty() || (static_cast<uint8_t>(stored[0]) & 0x08) == 0 ||
      !ReadDocument(stored, &doc)) {
    return stored;
  }
  if (!MergeDocuments({&doc}, false, &served) || served.children.empty()) return std::string();
  return Written(served, false);
}

SimCells ServedDocuments(const SimRow &row, const SimCellSelection &selection) {
  SimCells out;
  for (SimCell &family : WholeFamilies(row, selection)) {
    family.value = ServedDocument(family.value);
    auto named = selection.columns.find(family.family);
    if (named != selection.columns.end()) {
      family.value = ProjectedDocument(family.value, named->second);
    }
    if (!family.value.empty()) out.push_back(std::move(family));
  }
  return out;
}

std::string ProjectedDocument(const std::string &served, const std::set<std::string> &paths) {
  SimDocument doc;
  if (paths.empty() || !ReadDocument(served, &doc)) return served;
  std::vector<std::vector<std::string_view>> walks;
  for (const std::string &path : paths) walks.push_back(Segments(path));
  doc.children = Project(doc.children, walks);
  if (doc.children.empty()) return std::string();
  return WriteDocument(doc);
}

}  // namespace testcluster
}  // namespace tesk
