// The split of a JSON table row into one encoded document per column
// family: each family owns the subtree at its path; the default family
// (empty path) keeps what is left.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rowfmt/doc_value.h"

namespace tesk {

class Arena;
class Document;
struct DocKeyValue;

enum FamilyState : int {
  kFamilyPending = 0,
  kFamilyPresent = 2,  // the path was found (or the default family)
  kFamilyAbsent = 3,   // the path is not in the document
};

struct FamilyDocument {
  uint32_t familyId = 0;
  std::string path;
  uint32_t compressionType = 31;
  DocBytes encoded;  // null and 0 when there is nothing to write
  int state = kFamilyPending;
  DocKeyValue *found = nullptr;
};

// Takes the node at `path` out of its parent. 0, or 22 for a path that does
// not parse or no document.
int DetachSubdocument(Document *doc, FamilyDocument *family);

// One encoded document per family id, in order. A family found in the
// document is written as a root with the single field "v" holding the
// family's value; a family absent from the document as a root that deletes
// the family (placeholder update and delete times, no fields). 0, or 22
// (nothing is returned) for an unknown family id, a bad path or an encoding
// error.
int SplitDocumentByFamilies(Arena *arena, Document *doc,
                            const std::map<uint32_t, std::string> &familyPaths,
                            const std::vector<uint32_t> &familyIds,
                            const std::vector<uint32_t> &compressionTypes,
                            std::vector<FamilyDocument> *out);

}  // namespace tesk
