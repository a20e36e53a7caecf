/*
 * Builds the filter messages that make a row write conditional. Each builder fills a specific
 * protobuf message and wraps it with its type id into a common FilterMsg, so results can be nested
 * in a filter list. A field condition also needs its number encoded as a document, for which it
 * borrows the caller's arena.
 */
#include "streams/write_conditions.h"

#include "platform/arena.h"
#include "platform/check.h"
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"

namespace tesk {

namespace {

int AppendToString(void *context, const uint8_t *bytes, size_t length) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
  return 0;
}

// The comparand: a document of one long field "X", in the JSON row form.
std::string EncodeComparand(int64_t value, Arena *arena) {
  Document *document = Document::New(arena, true, false);
  TESK_CHECK(document->SetLong("X", 1, value) == 0);
  std::string bytes;
  RowColWriter writer;
  // The writer appends its output to `bytes` through the callback, so the returned string owns the
  // encoding and does not depend on the arena.
  writer.Init(AppendToString, &bytes, 0, false, true, false, arena);
  writer.AttachDocument(document);
  TESK_CHECK(writer.WriteDocument(nullptr) == 0);
  return bytes;
}

}  // namespace

// Compares the row with null: EQUAL passes when the row is absent, and `notEqual` turns that into
// a test that it exists.
fs::FilterMsg MakeRowAbsentFilter(bool notEqual) {
  fs::FilterComparatorProto comparison;
  *comparison.mutable_comparator() =
      WrapComparator(filter_type::kNullComparator, fs::NullComparatorProto());
  comparison.set_comparatormode(fs::CMP_VALUE);
  comparison.set_compareop(notEqual ? fs::NOT_EQUAL : fs::EQUAL);
  fs::RowFilterProto row;
  *row.mutable_filtercomparator() = comparison;
  return WrapFilter(filter_type::kRowFilter, row);
}

fs::FilterMsg MakeFieldConditionFilter(fs::CompareOpProto op, int32_t familyId,
                                       const std::string &fieldPath, int64_t value, Arena *arena) {
  fs::BinaryComparatorProto comparand;
  comparand.set_value(EncodeComparand(value, arena));
  fs::ConditionFilterProto condition;
  condition.set_familyid(familyId);
  condition.set_fieldpath(fieldPath);
  fs::FilterComparatorProto *comparison = condition.mutable_filtercomparator();
  *comparison->mutable_comparator() =
      WrapComparator(filter_type::kDocumentValueComparator, comparand);
  comparison->set_compareop(op);
  return WrapFilter(filter_type::kConditionFilter, condition);
}

fs::FilterMsg MakeOrFilterList(const fs::FilterMsg &first, const fs::FilterMsg &second) {
  fs::FilterListProto list;
  // One passing filter is enough, which makes the list an OR.
  list.set_operator_(fs::FilterListProto::MUST_PASS_ONE);
  *list.add_filters() = first;
  *list.add_filters() = second;
  return WrapFilter(filter_type::kFilterList, list);
}

}  // namespace tesk
