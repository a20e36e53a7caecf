// What the parts of one reduction share: the reducer, the arena, the status
// bytes and both listener chains.
#pragma once

#include <cstdint>
#include <vector>

#include "rowfmt/doc_timestamp.h"
#include "rowfmt/json_reducer.h"

namespace tesk {

struct ReduceCall {
  JsonRCRV2 *reducer = nullptr;
  Arena *arena = nullptr;
  uint8_t *status = nullptr;
  ReducerListener *callerListeners = nullptr;
  int error = 0;  // the first failure met (a version that does not parse)

  uint8_t &flags() { return reducer->flags_; }
  bool Flag(uint8_t bit) const { return (reducer->flags_ & bit) != 0; }
  bool keepDeletes() const { return reducer->keepDeletes_; }
  int64_t purgeBefore() const { return reducer->purgeBefore_; }

  // The reducer's own listeners, then the caller's.
  template <class F>
  void EachListener(F f) const {
    for (const ReducerListener &l : reducer->listeners_) f(l);
    for (const ReducerListener *l = callerListeners; l != nullptr; l = l->next) f(*l);
  }
  // A single input may stand as the result only when every listener can
  // take it as it is.
  bool MayPassInput() const {
    return reducer->listeners_.empty() &&
           (callerListeners == nullptr || callerListeners->acceptsInput);
  }
  void HandDocument(Document *document) const {
    EachListener([&](const ReducerListener &l) {
      if (l.OnDocument) l.OnDocument(l.context, document);
    });
  }
  void HandTimes(const DocTimestamp &create, const DocTimestamp &update,
                 const DocTimestamp &del) const {
    EachListener([&](const ReducerListener &l) {
      if (l.OnTimes) l.OnTimes(l.context, create, update, del);
    });
  }
};

// The level that root versions (or nested documents) make; null when no
// document results. At the root the result also goes to every OnDocument.
Document *ReduceNode(ReduceCall *call, std::vector<Document *> documents, bool root,
                     FPTreeNodeV2 *fpNode, bool projection, DocTimestamp parentDelete);

// Root preparation: the time-to-live pass, the row's create, update and
// delete stamps, the versions that survive the newest row delete. Returns
// the versions to merge (empty: no merge), with `*result` holding the
// document to hand on without merging, or the new root to merge into.
std::vector<Document *> PrepareRoot(ReduceCall *call, std::vector<Document *> documents,
                                    bool projection, Document **result,
                                    DocTimestamp *latestDelete);

inline bool StampLess(const DocTimestamp &a, const DocTimestamp &b) {
  return CompareDocStamps(a, b) < 0;
}
inline DocTimestamp NewerStamp(const DocTimestamp &a, const DocTimestamp &b) {
  return StampLess(a, b) ? b : a;
}

}  // namespace tesk
