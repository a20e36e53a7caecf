/*
 * Splits one document into separately encoded ones, one per family id. A first pass walks each
 * family's path and takes the node found there out of the tree; only then does a second pass
 * encode, so the default family's document no longer holds the other families' subtrees.
 * FamilyDocument carries the result between the passes: its state and detached node decide which
 * root is encoded. The order of ids matters when paths nest: with "a" before "a.b", the second can
 * no longer be reached and counts as absent.
 */
#include "rowfmt/document_split.h"

#include <cstdio>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"

namespace tesk {

int DetachSubdocument(Document *doc, FamilyDocument *family) {
  if (doc == nullptr) return kDocMalformed;
  if (family->path.empty()) {
    family->state = kFamilyPresent;
    return 0;
  }
  FieldPathIterator it(family->path.data(), static_cast<uint32_t>(family->path.size()));
  // A path that does not parse is refused wherever its fault lies.
  for (PathSegment seg; it.HasMore();) {
    int err = it.Next(&seg);
    if (err != 0) {
      std::printf("Parse failed for path=%s with err=%d\n", family->path.c_str(), err);
      return err;
    }
  }
  // Without the walk above, "a.b]" would count as absent in a document that has no "a", since the
  // lookup stops before the stray bracket.
  it.Reset();
  for (Document *level = doc;;) {
    PathSegment seg;
    int err = it.Next(&seg);
    if (err != 0) {
      std::printf("Parse failed for path=%s with err=%d\n", family->path.c_str(), err);
      return err;
    }
    // A subscript is looked up by its digits as a name: "a[0]" finds child "a", then child "0"
    // inside it.
    int i = level->FindChildByName(seg.data, seg.length);
    if (i < 0) {
      family->state = kFamilyAbsent;
      return 0;
    }
    DocKeyValue *kv = level->GetChild(static_cast<uint32_t>(i));
    if (seg.kind == kPathEnd) {
      family->found = level->TakeChild(static_cast<uint32_t>(i));
      family->state = kFamilyPresent;
      return 0;
    }
    // More path follows, but a scalar or missing value has nothing to descend into.
    if (kv->value == nullptr || !kv->value->IsContainer() ||
        kv->value->GetDocument() == nullptr) {
      family->state = kFamilyAbsent;
      return 0;
    }
    level = kv->value->GetDocument();
  }
}

namespace {

int EncodeInto(Arena *arena, Document *doc, DocKeyValue *const *exclusions,
               uint32_t count, DocBytes *out) {
  // This size takes no account of the exclusions, so it matches the bytes written when the
  // excluded nodes are already out of `doc`. It has to be exact, because the writer gets a bare
  // cursor and no capacity.
  uint32_t size = doc->GetEncodedSize(false);
  auto *buffer = static_cast<uint8_t *>(arena->AllocateUnaligned(size));
  uint8_t *cursor = buffer;
  ByteWriter w(UnboundedOutput, &cursor);
  int err = doc->EncodeExcluding(&w, exclusions, count);
  if (err != 0) return err;
  if (w.getWriterOffset() != size) return kDocMalformed;
  *out = DocBytes{buffer, size};
  return 0;
}

// A root holding the family's value in its one field "v".
Document *FamilyRoot(Arena *arena, DocValue *value) {
  static const char kValueField[] = "v";
  Document *root = Document::New(arena, true, false);
  root->Times().SetCreateTime(kPlaceholderStamp);
  root->Times().SetUpdateTime(kPlaceholderStamp);
  root->Times().SetDeleteTime(kPlaceholderStamp);
  // The value hangs under a new pair; the detached pair itself is on the exclusion list passed to
  // each encode.
  DocKeyValue *kv = DocKeyValue::New(arena, false);
  kv->SetKey(kValueField, 1, value);
  kv->times.SetCreateTime(kPlaceholderStamp);
  kv->times.SetUpdateTime(kPlaceholderStamp);
  root->AddChild(kv, true);
  return root;
}

// A root that deletes the whole family.
Document *FamilyDeleteRoot(Arena *arena) {
  Document *root = Document::New(arena, true, false);
  root->Times().SetUpdateTime(kPlaceholderStamp);
  root->Times().SetDeleteTime(kPlaceholderStamp);
  return root;
}

}  // namespace

int SplitDocumentByFamilies(Arena *arena, Document *doc,
                            const std::map<uint32_t, std::string> &familyPaths,
                            const std::vector<uint32_t> &familyIds,
                            const std::vector<uint32_t> &compressionTypes,
                            std::vector<FamilyDocument> *out) {
  out->clear();
  std::vector<FamilyDocument> families(familyIds.size());
  for (size_t i = 0; i < familyIds.size(); ++i) {
    auto path = familyPaths.find(familyIds[i]);
    if (path == familyPaths.end()) return kDocMalformed;
    FamilyDocument &f = families[i];
    f.familyId = familyIds[i];
    f.path = path->second;
    // Families beyond the end of the list get 31. The type is only recorded; the split compresses
    // nothing.
    f.compressionType = i < compressionTypes.size() ? compressionTypes[i] : kNoDocCompression;
    // An error leaves `out` empty, but nodes detached for earlier families stay out of `doc`.
    int err = DetachSubdocument(doc, &f);
    if (err != 0) return err;
  }
  std::vector<DocKeyValue *> exclusions;
  for (const FamilyDocument &f : families)
    if (f.found) exclusions.push_back(f.found);
  for (FamilyDocument &f : families) {
    Document *root = nullptr;
    // With no fields left the default family gets no root, and its `encoded` stays null and 0.
    if (f.path.empty())
      root = doc->CountFields() > 0 ? doc : nullptr;
    else if (f.state == kFamilyPresent)
      root = FamilyRoot(arena, f.found->value);
    else
      root = FamilyDeleteRoot(arena);
    if (root == nullptr) continue;
    int err = EncodeInto(arena, root, exclusions.data(),
                         static_cast<uint32_t>(exclusions.size()), &f.encoded);
    if (err != 0) return err;
  }
  out->swap(families);
  return 0;
}

}  // namespace tesk
