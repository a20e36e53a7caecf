/*
 * Converts a topic's meta entry between its protobuf form and the JSON document stored in a table
 * row, and reads log compaction progress from such a row. Both directions take their field names
 * from the same vocabulary, so they agree on the layout. Small typed getters sit under the
 * decoders and turn an absent or wrongly typed member into one failure result; each decoder then
 * decides whether that member was optional. The encoders build their values in the caller's arena.
 * A bad tag costs the entry only its tag, while a bad feed id fails the whole entry.
 */
#include "streams/topic_meta_record.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "streams/stream_load_time_values.h"
#include "table/json/json_record.h"

namespace tesk {

namespace {

// Short name for the vocabulary that supplies the field and family names used below.
const fs::TolvanInternalDefaults &V() { return StreamVocabulary(); }

// Null stands both for a name that is not there and for a child without a value, so callers need
// one test.
DocValue *Member(Document *doc, const std::string &name) {
  const int i = doc->FindChildByName(name.data(), static_cast<uint32_t>(name.size()));
  if (i < 0) return nullptr;
  DocKeyValue *kv = doc->GetChild(static_cast<uint32_t>(i));
  return kv == nullptr ? nullptr : kv->value;
}

Document *MapMember(Document *doc, const std::string &name) {
  DocValue *v = Member(doc, name);
  return v != nullptr && v->GetType() == TYPE_MAP ? v->GetDocument() : nullptr;
}

// 0 with the value, or the document error (absent or another type).
int LongMember(Document *doc, const std::string &name, int64_t *out) {
  DocValue *v = Member(doc, name);
  // Only TYPE_LONG is accepted, with no conversion from other number types. `out` is written on
  // success alone.
  if (v == nullptr || v->GetType() != TYPE_LONG) return kDocMalformed;
  *out = v->GetInteger();
  return 0;
}

// The result says whether the member was readable; the boolean itself goes to `out`. A stored
// false therefore returns true.
bool BoolMember(Document *doc, const std::string &name, bool *out) {
  DocValue *v = Member(doc, name);
  if (v == nullptr || v->GetType() != TYPE_BOOLEAN) return false;
  *out = v->GetBoolean();
  return true;
}

// A non-empty string member.
bool TextMember(Document *doc, const std::string &name, std::string *out) {
  DocValue *v = Member(doc, name);
  if (v == nullptr || v->GetType() != TYPE_STRING) return false;
  const DocBytes bytes = v->GetString();
  // Empty text counts as absent, so the protobuf field it would fill stays unset.
  if (bytes.length == 0) return false;
  out->assign(reinterpret_cast<const char *>(bytes.data), bytes.length);
  return true;
}

// The elements of an array member; null when absent or not an array.
Document *ArrayMember(Document *doc, const std::string &name) {
  DocValue *v = Member(doc, name);
  return v != nullptr && v->GetType() == TYPE_ARRAY ? v->GetDocument() : nullptr;
}

DocValue *Element(Document *array, uint32_t i) {
  DocKeyValue *kv = array->GetChild(i);
  return kv == nullptr ? nullptr : kv->value;
}

// Gives empty text for null or another type. Callers that must refuse such a value check the type
// themselves first.
std::string Text(DocValue *v) {
  if (v == nullptr || v->GetType() != TYPE_STRING) return std::string();
  const DocBytes bytes = v->GetString();
  return std::string(reinterpret_cast<const char *>(bytes.data), bytes.length);
}

// The ranges are checked before a stored number is cast to its enum: 0 is refused by both, and 4
// only by the timestamp type.
bool ValidTimestampType(int64_t v) { return v >= 1 && v <= 3; }
bool ValidCdcDataType(int64_t v) { return v >= 1 && v <= 4; }

int Set(Document *doc, const std::string &name, DocValue *value) {
  return doc->SetValue(name.data(), static_cast<uint32_t>(name.size()), value);
}

DocValue *LongValue(Arena *arena, int64_t v) {
  DocValue *value = DocValue::NewInArena(arena);
  value->SetLong(v);
  return value;
}

DocValue *BoolValue(Arena *arena, bool v) {
  DocValue *value = DocValue::NewInArena(arena);
  value->SetBoolean(v);
  return value;
}

// Documents keep pointers to their texts: the bytes are copied into the
// arena so that the record outlives the entry it was built from.
DocValue *TextValue(Arena *arena, const std::string &v) {
  // The extra byte keeps the request above zero for empty text. It is not part of the value, whose
  // length is v.size().
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(v.size() + 1));
  if (!v.empty()) std::memcpy(copy, v.data(), v.size());
  DocValue *value = DocValue::NewInArena(arena);
  value->SetString(arena, DocBytes{copy, static_cast<uint32_t>(v.size())});
  return value;
}

DocValue *MapValue(Arena *arena, Document *doc) {
  DocValue *value = DocValue::NewInArena(arena);
  value->SetMap(doc);
  return value;
}

void SetArray(Document *doc, const std::string &name, std::vector<DocValue *> *values) {
  doc->SetArray(name.data(), static_cast<uint32_t>(name.size()), values->data(),
                static_cast<uint32_t>(values->size()));
}

// Each field is optional, and one that is absent or of another type is skipped, so this returns
// true whatever the document holds.
bool DecodeUpstream(Document *doc, fs::TolvanTopicMetaEntryTag *out) {
  fs::TableUpstreamDesc desc;
  std::string text;
  bool flag = false;
  int64_t number = 0;
  if (TextMember(doc, V().clusternamefield(), &text)) desc.set_clustername(text);
  if (TextMember(doc, V().tablepathfield(), &text)) desc.set_tablepath(text);
  if (TextMember(doc, V().tableuuidfield(), &text)) desc.set_uuid(text);
  if (BoolMember(doc, V().ispausedfield(), &flag)) desc.set_paused(flag);
  if (BoolMember(doc, V().multiversionfield(), &flag)) desc.set_flag7(flag);
  if (LongMember(doc, V().idxfield(), &number) == 0) desc.set_num5(static_cast<uint32_t>(number));
  if (LongMember(doc, V().replicaidxfield(), &number) == 0) {
    desc.set_num6(static_cast<uint32_t>(number));
  }
  // A description in which nothing was readable is not put into the tag, so has_upstreamdesc()
  // stays false for it.
  if (desc.ByteSizeLong() > 0) {
    fs::TolvanTopicMetaEntryTag only;
    *only.mutable_upstreamdesc() = desc;
    out->MergeFrom(only);
  }
  return true;
}

// Reads parallel arrays in which position i of the ids, names and paths describes one family. A
// missing id array is accepted and sets `done`, which tells the caller to take the tag as it
// stands; ids without names are refused.
bool DecodeColumnFamilies(Document *tag, fs::TolvanTopicMetaEntryTag *out, bool *done) {
  *done = false;
  Document *ids = ArrayMember(tag, V().cfidsfield());
  if (ids == nullptr) {
    TESK_TRACE(StreamsClient, Error, "json record->src column family err(%d): no cfs",
               kDocMalformed);
    *done = true;
    return true;
  }
  const uint32_t count = ids->ChildCount();
  Document *names = ArrayMember(tag, V().cfnamesfield());
  if (names == nullptr) {
    TESK_TRACE(StreamsClient, Error,
               "json record->src column family err(%d): has %d ids, but no cf names", kDocMalformed,
               count);
    return false;
  }
  // Arrays of different length could not be paired by position.
  if (names->ChildCount() != count) return false;
  Document *paths = ArrayMember(tag, V().cfjsonpathsfield());
  // Paths are optional as a whole, but once the array exists it must have one element for each id.
  if (paths == nullptr) {
    TESK_TRACE(StreamsClient, Debug,
               "json record->src column family err(%d):has %d ids, but no cf paths", kDocMalformed,
               count);
  } else if (paths->ChildCount() != count) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    DocValue *id = Element(ids, i);
    DocValue *name = Element(names, i);
    // Both elements are checked before the family is added, so a refused pair adds nothing.
    // Families added earlier remain in `out`.
    if (id == nullptr || id->GetType() != TYPE_LONG || name == nullptr ||
        name->GetType() != TYPE_STRING) {
      return false;
    }
    fs::ColumnFamily *family = out->add_columnfamilies();
    family->set_id(static_cast<int32_t>(id->GetInteger()));
    family->set_name(Text(name));
    const std::string path = paths != nullptr ? Text(Element(paths, i)) : std::string();
    // The encoder writes empty text for a family without a path when another family has one.
    // Leaving jpath unset here restores the difference: paths "" and "a.b" give one family without
    // a path and one with it.
    if (!path.empty()) family->set_jpath(path);
    TESK_TRACE(StreamsClient, Debug, "json record->src column family: id(%d) name(%s) path(%s)",
               family->id(), family->name(), path.empty() ? "NULL" : path.c_str());
  }
  return true;
}

// The version and both data types are required; the list of included fields is not. A refusal can
// leave `out` partly filled, so the caller has to discard it on false.
bool DecodeCdcInfo(DocValue *value, fs::TolvanTopicMetaEntryTag *out) {
  if (value->GetType() != TYPE_MAP || value->GetDocument() == nullptr) {
    TESK_TRACE(StreamsClient, Error, "json record->src cdcinfo is not a doc, its type is %d",
               value->GetType());
    return false;
  }
  Document *doc = value->GetDocument();
  // This already makes has_cdcinfo() true, even if a later member is refused.
  fs::CDCInfo *cdc = out->mutable_cdcinfo();
  int64_t number = 0;
  int err = LongMember(doc, V().versionfield(), &number);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "json record->src get cdcinfo version falied, err(%d)", err);
    return false;
  }
  cdc->set_version(static_cast<int32_t>(number));
  if ((err = LongMember(doc, V().prevdatatypefield(), &number)) != 0) {
    TESK_TRACE(StreamsClient, Error, "json record->src get cdcinfo prevDataType falied, err(%d)",
               err);
    return false;
  }
  // Checked before the cast, so that only 1 to 4 reach the enum: 5 refuses the cdc info.
  if (!ValidCdcDataType(number)) {
    TESK_TRACE(StreamsClient, Error, "json record->src no prevdatatype(%ld) not valid",
               static_cast<long>(number));
    return false;
  }
  cdc->set_prevdatatype(static_cast<fs::CDCDataType>(number));
  if ((err = LongMember(doc, V().newdatatypefield(), &number)) != 0) {
    TESK_TRACE(StreamsClient, Error, "json record->src get cdcinfo newDataType falied, err(%d)",
               err);
    return false;
  }
  if (!ValidCdcDataType(number)) {
    TESK_TRACE(StreamsClient, Error, "json record->src no newdatatype(%ld) not valid",
               static_cast<long>(number));
    return false;
  }
  cdc->set_newdatatype(static_cast<fs::CDCDataType>(number));
  DocValue *include = Member(doc, V().includefieldsfield());
  // No list of included fields is a complete cdc info, but a list of the wrong type is an error.
  if (include == nullptr) return true;
  if (include->GetType() != TYPE_ARRAY || include->GetDocument() == nullptr) return false;
  Document *list = include->GetDocument();
  TESK_TRACE(StreamsClient, Debug, "record->src: includeDataType(%d) famnum(%d)",
             static_cast<int>(cdc->newdatatype()), list->ChildCount());
  for (uint32_t i = 0; i < list->ChildCount(); ++i) {
    DocValue *element = Element(list, i);
    if (element == nullptr || element->GetType() != TYPE_MAP || element->GetDocument() == nullptr) {
      return false;
    }
    Document *qualifierDoc = element->GetDocument();
    fs::Qualifier *qualifier = cdc->add_families();
    if ((err = LongMember(qualifierDoc, V().familyfield(), &number)) != 0) {
      TESK_TRACE(StreamsClient, Error, "json record->src get cdcinfo includefamid falied, err(%d)",
                 err);
      return false;
    }
    qualifier->set_familyid(static_cast<int32_t>(number));
    Document *names = ArrayMember(qualifierDoc, V().qualifiersfield());
    // A family may be listed without qualifiers; its entry then carries the family id alone.
    if (names == nullptr) continue;
    TESK_TRACE(StreamsClient, Debug, "record->src: famid(%d) qualnum(%d)", qualifier->familyid(),
               names->ChildCount());
    for (uint32_t j = 0; j < names->ChildCount(); ++j) {
      DocValue *name = Element(names, j);
      // One element that is not text refuses the cdc info, since dropping it silently would change
      // the list.
      if (name == nullptr || name->GetType() != TYPE_STRING) return false;
      qualifier->add_qualifiers(Text(name));
    }
  }
  return true;
}

// Builds the document that DecodeTopicMetaTag reads. Optional parts are written only when they are
// set, and empty lists are left out, which the decoder takes as absent.
Document *EncodeTag(Arena *arena, const fs::TolvanTopicMetaEntryTag &tag) {
  Document *doc = Document::New(arena, false, false);
  if (tag.columnfamilies_size() > 0) {
    std::vector<DocValue *> ids, names, paths;
    bool anyPath = false;
    for (const fs::ColumnFamily &family : tag.columnfamilies()) {
      TESK_TRACE(StreamsClient, Debug, "scfm->jrec: id(%d) name(%s) path(%s)", family.id(),
                 family.name(), family.has_jpath() ? family.jpath().c_str() : "NULL");
      ids.push_back(LongValue(arena, family.id()));
      names.push_back(TextValue(arena, family.name()));
      // A family without a path still adds an empty text, which keeps the three arrays the same
      // length. The array is stored only if some family has a path.
      paths.push_back(TextValue(arena, family.jpath()));
      anyPath = anyPath || family.has_jpath();
    }
    SetArray(doc, V().cfidsfield(), &ids);
    SetArray(doc, V().cfnamesfield(), &names);
    if (anyPath) SetArray(doc, V().cfjsonpathsfield(), &paths);
    TESK_TRACE(StreamsClient, Debug, "jrec has scfm size (%d) hasjson(%d)",
               tag.columnfamilies_size(), anyPath ? 1 : 0);
  }
  if (tag.has_upstreamdesc()) {
    const fs::TableUpstreamDesc &up = tag.upstreamdesc();
    Document *upDoc = Document::New(arena, false, false);
    // Presence decides, not content: a text field set to empty is written, yet reads back as unset
    // because TextMember skips empty text.
    if (up.has_clustername())
      Set(upDoc, V().clusternamefield(), TextValue(arena, up.clustername()));
    if (up.has_tablepath()) Set(upDoc, V().tablepathfield(), TextValue(arena, up.tablepath()));
    if (up.has_uuid()) Set(upDoc, V().tableuuidfield(), TextValue(arena, up.uuid()));
    if (up.has_paused()) Set(upDoc, V().ispausedfield(), BoolValue(arena, up.paused()));
    if (up.has_num5()) Set(upDoc, V().idxfield(), LongValue(arena, up.num5()));
    if (up.has_num6()) Set(upDoc, V().replicaidxfield(), LongValue(arena, up.num6()));
    if (up.has_flag7()) Set(upDoc, V().multiversionfield(), BoolValue(arena, up.flag7()));
    Set(doc, V().upstreamdescfield(), MapValue(arena, upDoc));
  }
  if (tag.has_cdcinfo()) {
    const fs::CDCInfo &cdc = tag.cdcinfo();
    Document *cdcDoc = Document::New(arena, false, false);
    if (cdc.has_version()) {
      TESK_TRACE(StreamsClient, Debug, "cdcinfo->jrec: version(%d)", cdc.version());
      Set(cdcDoc, V().versionfield(), LongValue(arena, cdc.version()));
    }
    if (cdc.has_prevdatatype()) {
      TESK_TRACE(StreamsClient, Debug, "cdcinfo->jrec: prevDataType(%d)",
                 static_cast<int>(cdc.prevdatatype()));
      // Enums are stored as long values, the one type LongMember accepts when they are read back.
      Set(cdcDoc, V().prevdatatypefield(), LongValue(arena, cdc.prevdatatype()));
    }
    if (cdc.has_newdatatype()) {
      TESK_TRACE(StreamsClient, Debug, "cdcinfo->jrec: newDataType(%d)",
                 static_cast<int>(cdc.newdatatype()));
      Set(cdcDoc, V().newdatatypefield(), LongValue(arena, cdc.newdatatype()));
    }
    if (cdc.families_size() > 0) {
      std::vector<DocValue *> qualifiers;
      for (const fs::Qualifier &q : cdc.families()) {
        TESK_TRACE(StreamsClient, Debug, "cdcinfo->jrec: includeFamId(%d) includeQaulNum(%d)",
                   q.familyid(), q.qualifiers_size());
        Document *qDoc = Document::New(arena, false, false);
        Set(qDoc, V().familyfield(), LongValue(arena, q.familyid()));
        if (q.qualifiers_size() > 0) {
          std::vector<DocValue *> names;
          for (int j = 0; j < q.qualifiers_size(); ++j) {
            TESK_TRACE(StreamsClient, Debug, "cdcinfo->jrec: includeFamId(%d) includeQaul(%d:%s)",
                       q.familyid(), j, q.qualifiers(j));
            names.push_back(TextValue(arena, q.qualifiers(j)));
          }
          SetArray(qDoc, V().qualifiersfield(), &names);
        }
        qualifiers.push_back(MapValue(arena, qDoc));
      }
      SetArray(cdcDoc, V().includefieldsfield(), &qualifiers);
    }
    Set(doc, V().cdcinfofield(), MapValue(arena, cdcDoc));
  }
  return doc;
}

}  // namespace

bool DecodeTopicMetaTag(DocValue *tag, fs::TolvanTopicMetaEntryTag *out) {
  // A tag that is not a map is refused before `out` is cleared, so in this case its old content
  // stays.
  if (tag == nullptr || tag->GetType() != TYPE_MAP || tag->GetDocument() == nullptr) return false;
  Document *doc = tag->GetDocument();
  out->Clear();
  // Column families are read only together with an upstream description.
  DocValue *upstream = Member(doc, V().upstreamdescfield());
  if (upstream != nullptr) {
    // An upstream member that exists but is no map refuses the tag, unlike unreadable fields
    // inside the map, which are skipped.
    if (upstream->GetType() != TYPE_MAP || upstream->GetDocument() == nullptr) return false;
    DecodeUpstream(upstream->GetDocument(), out);
    bool done = false;
    if (!DecodeColumnFamilies(doc, out, &done)) return false;
    // Without family ids the tag is complete at this point, and the cdc info is not read.
    if (done) return true;
  }
  DocValue *cdc = Member(doc, V().cdcinfofield());
  if (cdc == nullptr) return true;
  return DecodeCdcInfo(cdc, out);
}

// Fills the entry from the meta family of a row. Missing scalar fields stay unset and do not fail
// the record; false means no row, no meta family or an unusable feed id. In the last case the
// entry is partly filled.
bool DecodeTopicMetaDocument(Document *row, const FeedOffsetSource &feedOffset,
                             fs::TolvanTopicMetaEntry *entry) {
  Document *meta = row == nullptr ? nullptr : MapMember(row, V().topicmetafamily());
  if (meta == nullptr) return false;
  entry->Clear();
  int64_t number = 0;
  bool flag = false;
  if (LongMember(meta, V().topicuniqfield(), &number) == 0) {
    // Keeps the low 32 bits: a stored 4294967295 and a stored -1 both become -1.
    entry->set_topicuniq(static_cast<int32_t>(static_cast<uint32_t>(number)));
  }
  if (LongMember(meta, V().updateseqfield(), &number) == 0) entry->set_updateseq(number);
  if (BoolMember(meta, V().isdeletedfield(), &flag)) entry->set_isdeleted(flag);
  // A timestamp type outside 1 to 3 is left unset, and the rest of the record is still used.
  if (LongMember(meta, V().ttypefield(), &number) == 0 && ValidTimestampType(number)) {
    entry->set_ttype(static_cast<fs::TolvanTimestampType>(number));
  }
  if (Document *feeds = ArrayMember(meta, V().feedidsfield())) {
    TESK_TRACE(StreamsClient, Debug, "Get meta feedlistsze %d", feeds->ChildCount());
    for (uint32_t i = 0; i < feeds->ChildCount(); ++i) {
      DocValue *feed = Element(feeds, i);
      // A feed id that is not an integer makes the record unusable.
      if (feed == nullptr || feed->GetType() != TYPE_LONG) return false;
      const int32_t id = static_cast<int32_t>(feed->GetInteger());
      entry->add_feedids(id);
      // Offsets come from the caller's function, not from the row. One is added for each feed id,
      // so position i of lastseqs belongs to position i of feedids.
      entry->add_lastseqs(feedOffset(id));
    }
  }
  if (DocValue *tag = Member(meta, V().tagfield())) {
    // mutable_tag() has already marked the tag as present, so a failed decode must clear it, or a
    // half-read tag would remain. The entry itself stays usable.
    if (!DecodeTopicMetaTag(tag, entry->mutable_tag())) entry->clear_tag();
  }
  return true;
}

// Builds the row that DecodeTopicMetaDocument reads. The offsets in lastseqs are not written, as
// the decoder gets them from its caller.
JsonRecord *EncodeTopicMetaEntry(Arena *arena, std::string_view rowKey,
                                 const fs::TolvanTopicMetaEntry &entry) {
  // The key is copied into the arena, so the record does not depend on the caller's bytes. The
  // closing zero is not counted in the length passed on.
  auto *key = static_cast<uint8_t *>(arena->AllocateUnaligned(rowKey.size() + 1));
  std::memcpy(key, rowKey.data(), rowKey.size());
  key[rowKey.size()] = 0;
  JsonRecord *record = JsonRecord::New(arena, key, rowKey.size(), true);
  Document *meta = Document::New(arena, false, false);
  // The scalar fields are written whether set or not; an unset one is stored as its protobuf
  // default.
  Set(meta, V().topicuniqfield(), LongValue(arena, entry.topicuniq()));
  Set(meta, V().updateseqfield(), LongValue(arena, entry.updateseq()));
  Set(meta, V().ttypefield(), LongValue(arena, entry.ttype()));
  Set(meta, V().isdeletedfield(), BoolValue(arena, entry.isdeleted()));
  std::vector<DocValue *> feeds;
  for (int32_t id : entry.feedids()) feeds.push_back(LongValue(arena, id));
  SetArray(meta, V().feedidsfield(), &feeds);
  TESK_TRACE(StreamsClient, Debug, "Set meta feedlistsze %d", entry.feedids_size());
  if (entry.has_tag()) Set(meta, V().tagfield(), MapValue(arena, EncodeTag(arena, entry.tag())));
  Set(record->document, V().topicmetafamily(), MapValue(arena, meta));
  return record;
}

// Updates progress that the caller has prepared: lcstats must already hold one entry per feed with
// its feedid set, because that id gives the name looked up in the row. On false, numfeeds and
// earlier entries may already have been changed.
bool DecodeLcStats(Document *row, fs::LogCompactionProgress *progress) {
  Document *family = row == nullptr ? nullptr : MapMember(row, V().assignfamily());
  if (family == nullptr) return false;
  DocValue *statsValue = Member(family, V().lcstatsfield());
  // A row without statistics is valid and leaves `progress` as it was.
  if (statsValue == nullptr) return true;
  if (statsValue->GetType() != TYPE_MAP || statsValue->GetDocument() == nullptr) return false;
  Document *stats = statsValue->GetDocument();
  int64_t number = 0;
  int err = LongMember(stats, V().lcnumfeedsfield(), &number);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "json record->src get numfeeds falied, err(%d)", err);
    return false;
  }
  progress->set_numfeeds(static_cast<int32_t>(number));
  for (int64_t i = 0; i < number; ++i) {
    // The stored count may not exceed the prepared entries. With a count of 3 and 2 entries, the
    // first two are processed and the third step returns false.
    if (i >= progress->lcstats_size()) return false;
    fs::LcPartitionStatus *status = progress->mutable_lcstats(static_cast<int>(i));
    char name[8];
    // The name is the prefix character, "p" and three hex digits: feed 26 ends in "p01a". The mask
    // holds the number to three digits, so five characters and the closing zero fit into the 8
    // bytes.
    std::snprintf(name, sizeof(name), "%cp%03x", static_cast<char>(V().keyprefixchar()),
                  static_cast<unsigned>(status->feedid()) & 0xfffu);
    DocValue *feedValue = Member(stats, name);
    // A feed with nothing stored keeps the values its entry came with.
    if (feedValue == nullptr) continue;
    if (feedValue->GetType() != TYPE_MAP || feedValue->GetDocument() == nullptr) return false;
    Document *feed = feedValue->GetDocument();
    int64_t feedId = 0, lastTime = 0, compactTime = 0;
    if ((err = LongMember(feed, V().lcfeedidfield(), &feedId)) != 0) {
      TESK_TRACE(StreamsClient, Error, "json record->src get lcfeedid falied, err(%d)", err);
      return false;
    }
    if ((err = LongMember(feed, V().lastlctimefield(), &lastTime)) != 0) {
      TESK_TRACE(StreamsClient, Error, "json record->src get lastlctime falied, err(%d)", err);
      return false;
    }
    if ((err = LongMember(feed, V().lastlccompacttimefield(), &compactTime)) != 0) {
      TESK_TRACE(StreamsClient, Error, "json record->src get lastlccompacttime falied, err(%d)",
                 err);
      return false;
    }
    DocValue *statusValue = Member(feed, V().lcstatusfield());
    // The status is stored as a byte, so LongMember, which takes only TYPE_LONG, cannot read it.
    if (statusValue == nullptr || statusValue->GetType() != TYPE_BYTE) {
      TESK_TRACE(StreamsClient, Error, "json record->src get lcstatus falied, err(%d)",
                 kDocMalformed);
      return false;
    }
    const int64_t code = statusValue->GetInteger();
    // An unknown status code is refused before the cast to the enum.
    if (!fs::LogCompactionStatus_IsValid(static_cast<int>(code))) return false;
    // The entry is changed only after its four members have been read and checked, so a refused
    // feed does not leave it half updated.
    status->set_feedid(static_cast<int32_t>(feedId));
    status->set_lastlctime(lastTime);
    status->set_lastlccompacttime(compactTime);
    status->set_lcstatus(static_cast<fs::LogCompactionStatus>(code));
  }
  return true;
}

}  // namespace tesk
