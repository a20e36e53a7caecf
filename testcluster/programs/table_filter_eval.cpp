/*
 * Decodes filter messages into a tree of nodes and runs that tree over the cells of one row at a
 * time. Reading is all or nothing: a node that cannot be understood refuses the whole filter. Each
 * evaluation edits the cells in place and returns a verdict: pass the row, skip it, or stop the
 * scan. Page nodes count down as rows pass, so a filter has state between rows and must see them
 * in scan order. That state can be written back into a filter message, from which a later read
 * continues the count.
 */
#include "testcluster/programs/table_filter_eval.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <vector>

#include "testcluster/programs/sim_regex.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// Bounds the recursion of ReadNode, and with it that of Apply and State, which walk the same tree.
// The root has depth 0, so a filter nested at depth 200 is read and one at depth 201 refuses the
// whole.
constexpr int kMaxDepth = 200;

// Type ids as they travel (eight lower-case hexadecimal digits).
const char kPrefix[] = "e560ec58", kInclusiveStop[] = "e73dbdb8", kRow[] = "469dbd04",
           kFamily[] = "80e32faa", kColumnPrefix[] = "9c81c84e", kValue[] = "ac0ecadb",
           kKeyOnly[] = "be2b7415", kFirstKeyOnly[] = "f1482e61", kPage[] = "36affe15",
           kList[] = "a42ebf64", kSkip[] = "f3df8d05", kWhile[] = "a96ebe5a",
           kColumnCount[] = "186c38c3", kColumnPagination[] = "8285f556",
           kColumnRange[] = "1aad36f1", kDependentColumn[] = "1327171f",
           kFirstMatching[] = "27a7bb52", kFuzzyRow[] = "d5cd0f36",
           kColumnPrefixes[] = "4705b87e", kQualifier[] = "e56c8254", kRandomRow[] = "69918e01",
           kSingleColumn[] = "3d83d73d", kSingleColumnExclude[] = "8f3d668d",
           kTimestamps[] = "f97998a3", kUniquePrefix[] = "ef8e637c";

// Fewer kinds than type ids: one column prefix is a list of one, the excluding single-column
// filter is kSingleColumn with a flag, and the unique-prefix filter stays kPassAll. A list becomes
// kAll or kOne by its operator.
enum class Kind {
  kPassAll, kPrefix, kInclusiveStop, kRow, kFamily, kQualifier, kColumnPrefixes, kColumnRange,
  kValue, kKeyOnly, kFirstKeyOnly, kFirstMatching, kColumnCount, kColumnPagination, kTimestamps,
  kSingleColumn, kDependentColumn, kFuzzyRow, kRandomRow, kPage, kAll, kOne, kSkip, kWhile,
};

// The first two kinds yield an order between bytes; the last two yield only a match or a miss.
enum class ComparatorKind { kBinary, kBinaryPrefix, kRegex, kSubstring };

// std::string::compare compares chars, which may be signed: compare bytes.
int CompareBytes(const std::string &a, const std::string &b) {
  // The first differing byte decides, so 0x7f sorts before 0x80. Without one, the shorter string
  // comes first: "ab" before "abc".
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An operator, a comparator and its operand, as read from the wire. With the default operator
// NO_OP it never holds.
struct Comparison {
  fs::CompareOpProto op = fs::NO_OP;
  ComparatorKind kind = ComparatorKind::kBinary;
  std::string value;
  SimRegex pattern;

  // The row's bytes stand on the left of the operator: `c` is negative when they sort before
  // `value`, so LESS holds for bytes "a" against value "b".
  bool Holds(const std::string &bytes) const {
    int c = 0;
    switch (kind) {
      case ComparatorKind::kBinary: c = CompareBytes(bytes, value); break;
      case ComparatorKind::kBinaryPrefix:
        // Cutting the bytes to the length of the value makes "apple" equal to "app". Shorter bytes
        // are not padded, so "ap" still sorts before "app".
        c = CompareBytes(bytes.substr(0, value.size()), value);
        break;
      // A match counts as equal and a miss as greater, here and for substrings. EQUAL therefore
      // means a match and NOT_EQUAL a miss, LESS never holds, and GREATER holds for each miss.
      case ComparatorKind::kRegex: c = pattern.Search(bytes) ? 0 : 1; break;
      case ComparatorKind::kSubstring: {
        // Both sides are lowered in copies, so case is ignored and the cell keeps its bytes. The
        // casts keep bytes above 0x7f from reaching tolower as negative values, for which it is
        // undefined.
        std::string lower = bytes, needle = value;
        for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char &ch : needle)
          ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c = lower.find(needle) != std::string::npos ? 0 : 1;
        break;
      }
    }
    switch (op) {
      case fs::LESS: return c < 0;
      case fs::LESS_OR_EQUAL: return c <= 0;
      case fs::EQUAL: return c == 0;
      case fs::NOT_EQUAL: return c != 0;
      case fs::GREATER_OR_EQUAL: return c >= 0;
      case fs::GREATER: return c > 0;
      default: return false;
    }
  }
};

// Needs both an operator and a comparator of a known type. On false `out` may be half filled, so
// the callers discard the node it belongs to.
bool ReadComparison(const fs::FilterComparatorProto &proto, Comparison *out) {
  if (!proto.has_compareop() || !proto.has_comparator()) return false;
  out->op = proto.compareop();
  const std::string &type = proto.comparator().comparatortype();
  const std::string &bytes = proto.comparator().serializedcomparator();
  if (type == "05f39865") {
    fs::BinaryComparatorProto c;
    if (!c.ParseFromString(bytes)) return false;
    out->kind = ComparatorKind::kBinary;
    out->value = c.value();
  } else if (type == "df087157") {
    fs::BinaryPrefixComparatorProto c;
    if (!c.ParseFromString(bytes)) return false;
    out->kind = ComparatorKind::kBinaryPrefix;
    out->value = c.value();
  } else if (type == "e2d7ba40") {
    fs::RegexStringComparatorProto c;
    if (!c.ParseFromString(bytes)) return false;
    out->kind = ComparatorKind::kRegex;
    // Matched without back-tracking; a pattern it cannot follow is refused.
    if (!SimRegex::Compile(c.pattern(), &out->pattern)) return false;
  } else if (type == "0f960e99") {
    fs::SubstringComparatorProto c;
    if (!c.ParseFromString(bytes)) return false;
    out->kind = ComparatorKind::kSubstring;
    out->value = c.substring();
  } else {
    return false;
  }
  return true;
}

// An id the schema lacks gives an empty name, which a family filter then compares like any other.
std::string FamilyName(const SimTableSchema &schema, int32_t id) {
  for (const fs::ColumnFamilyAttr &family : schema.families) {
    if (family.schfamily().id() == id) return family.schfamily().name();
  }
  return "";
}

int32_t FamilyId(const SimTableSchema &schema, const std::string &name) {
  const fs::ColumnFamilyAttr *family = schema.FindFamily(name);
  return family != nullptr ? family->schfamily().id() : 0;
}

// The comparison is clipped to the bytes there are, so bytes shorter than the prefix do not match;
// an empty prefix matches everything.
bool StartsWith(const std::string &bytes, const std::string &prefix) {
  return bytes.compare(0, prefix.size(), prefix) == 0;
}

// A `whole` cell is never in the same column as another cell, even one of its own family.
bool SameColumn(const SimCell &a, const SimCell &b) {
  return a.family == b.family && a.qualifier == b.qualifier && !a.whole && !b.whole;
}

// Within a column the time decides; two `whole` cells are the same when their families are. Values
// are left out on purpose: a filter may have rewritten the value of a cell that still has to be
// recognised.
bool SameCell(const SimCell &a, const SimCell &b) {
  return SameColumn(a, b) ? a.time == b.time : a.family == b.family && a.whole && b.whole;
}

// Drops the cells for which `keep` fails: kPass when any is left.
template <typename Keep>
SimVerdict KeepCells(SimCells *cells, Keep keep) {
  // Removal keeps the remaining cells in order, which the filters that look at the first cell or
  // at neighbours depend on.
  cells->erase(std::remove_if(cells->begin(), cells->end(),
                              [&](const SimCell &cell) { return !keep(cell); }),
               cells->end());
  return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
}

// The newest version of each of the columns from `offset` on, at most
// `limit` of them.
SimVerdict KeepColumns(SimCells *cells, int64_t offset, int64_t limit) {
  // Versions of a column must be adjacent with the newest first, since only the cell before is
  // looked at. With columns a (two versions), b, c and d, offset 1 and limit 2, the second a is
  // passed over, the columns count 0 to 3, and the newest cells of b and c are kept.
  SimCells kept;
  int64_t column = -1;
  for (size_t i = 0; i < cells->size(); ++i) {
    if (i > 0 && SameColumn((*cells)[i - 1], (*cells)[i])) continue;
    ++column;
    if (column >= offset && column < offset + limit) kept.push_back((*cells)[i]);
  }
  *cells = std::move(kept);
  return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
}

}  // namespace

// One node of the tree, with the fields of all kinds side by side; the kind tells which of them
// mean something. ReadNode fills them, and afterwards only the row count of a page changes.
struct SimFilter::Node {
  Kind kind = Kind::kPassAll;
  // Kept whole so that State can send back everything that evaluation does not change.
  fs::FilterMsg original;  // what came over the wire
  std::string bytes;       // prefix, stop row, column family
  std::string qualifier;   // a single column's qualifier
  // For fuzzy rows, keys and masks alternate: a key at each even index, its mask right after it.
  std::vector<std::string> list;  // prefixes, qualifiers, fuzzy keys and masks
  std::set<int64_t> times;
  std::string minColumn, maxColumn;
  bool minInclusive = false, maxInclusive = false;
  bool lengthAsValue = false, ifMissing = false, latestOnly = true, exclude = false;
  bool compares = false;  // the dependent column's values are compared
  float chance = 1;
  Comparison comparison;
  // Rows still to pass for a page, but the fixed column limit for the column count and pagination
  // kinds.
  int64_t pageLeft = 0, offset = 0;
  std::vector<std::unique_ptr<Node>> children;

  // Entry point for a node. The kinds are split over a chain, ApplyLists, then ApplyRow, then
  // ApplyColumn, where each switch handles its own and its default hands the rest on. A new kind
  // needs a case in one of them.
  SimVerdict Apply(const std::string &key, SimCells *cells, const SimTableSchema &schema);
  SimVerdict ApplyRow(const std::string &key, SimCells *cells, const SimTableSchema &schema);
  SimVerdict ApplyColumn(SimCells *cells, const SimTableSchema &schema);
  SimVerdict ApplyLists(const std::string &key, SimCells *cells, const SimTableSchema &schema);
  fs::FilterMsg State() const;
};

namespace {

template <typename Proto>
bool Parse(const fs::FilterMsg &msg, Proto *proto) {
  return proto->ParseFromString(msg.serializedfilter());
}

// Shared by the plain and the excluding filter; the caller sets `exclude` for the latter.
bool ReadSingleColumn(const fs::SingleColumnValueFilterProto &p, SimFilter::Node *node) {
  if (!ReadComparison(p.filtercomparator(), &node->comparison)) return false;
  node->kind = Kind::kSingleColumn;
  node->bytes = p.columnfamily();
  node->qualifier = p.columnqualifier();
  node->ifMissing = p.filterifmissing();
  // An absent field means true: only the first version found is tested unless the request says
  // otherwise.
  node->latestOnly = !p.has_latestversiononly() || p.latestversiononly();
  return true;
}

// The column filters that carry a list, a range or counts.
bool ReadColumnNode(const fs::FilterMsg &msg, SimFilter::Node *node) {
  const std::string &type = msg.filtertype();
  if (type == kColumnPrefix) {
    fs::ColumnPrefixFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kColumnPrefixes;
    node->list.push_back(p.prefix());
  } else if (type == kColumnPrefixes) {
    fs::MultipleColumnPrefixFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kColumnPrefixes;
    node->list.assign(p.prefixes().begin(), p.prefixes().end());
  } else if (type == kFirstMatching) {
    fs::FirstKeyValueMatchingQualifiersFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kFirstMatching;
    node->list.assign(p.qualifiers().begin(), p.qualifiers().end());
  } else if (type == kColumnRange) {
    fs::ColumnRangeFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kColumnRange;
    node->minColumn = p.mincolumn();
    node->maxColumn = p.maxcolumn();
    node->minInclusive = p.mincolumninclusive();
    node->maxInclusive = p.maxcolumninclusive();
  } else if (type == kColumnCount) {
    fs::ColumnCountGetFilterProto p;
    // A limit must be given; an absent one would otherwise read silently as the default of the
    // field. Pagination and pages insist on theirs likewise.
    if (!Parse(msg, &p) || !p.has_limit()) return false;
    node->kind = Kind::kColumnCount;
    node->pageLeft = p.limit();
  } else if (type == kColumnPagination) {
    fs::ColumnPaginationFilterProto p;
    if (!Parse(msg, &p) || !p.has_limit()) return false;
    node->kind = Kind::kColumnPagination;
    node->pageLeft = p.limit();
    node->offset = p.offset();
  } else if (type == kTimestamps) {
    fs::TimestampsFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kTimestamps;
    node->times.insert(p.timestamps().begin(), p.timestamps().end());
  } else if (type == kDependentColumn) {
    fs::DependentColumnFilterProto p;
    if (!Parse(msg, &p)) return false;
    node->kind = Kind::kDependentColumn;
    node->bytes = p.columnfamily();
    node->qualifier = p.columnqualifier();
    node->exclude = p.dropdependentcolumn();
    // With NO_OP the times of the column count whatever its values are, so the comparator is not
    // read and need not be valid.
    node->compares = p.has_filtercomparator() && p.filtercomparator().compareop() != fs::NO_OP;
    if (node->compares && !ReadComparison(p.filtercomparator(), &node->comparison)) return false;
  } else if (type == kSingleColumn) {
    fs::SingleColumnValueFilterProto p;
    return Parse(msg, &p) && ReadSingleColumn(p, node);
  } else if (type == kSingleColumnExclude) {
    fs::SingleColumnValueExcludeFilterProto p;
    if (!Parse(msg, &p) || !ReadSingleColumn(p.singlecolumnvaluefilter(), node)) return false;
    node->exclude = true;
  } else {
    // ReadNode tries this function last, so a type unknown here is unknown altogether and the
    // filter is refused.
    return false;
  }
  return true;
}

// Builds a node and, by recursion, those below it. A null result at any level is passed up by each
// caller, so no partial tree is ever evaluated.
std::unique_ptr<SimFilter::Node> ReadNode(const fs::FilterMsg &msg, int depth) {
  if (depth > kMaxDepth) return nullptr;
  auto node = std::make_unique<SimFilter::Node>();
  node->original = msg;
  const std::string &type = msg.filtertype();
  if (type == kPrefix) {
    fs::PrefixFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kPrefix;
    node->bytes = p.prefix();
  } else if (type == kInclusiveStop) {
    fs::InclusiveStopFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kInclusiveStop;
    node->bytes = p.stoprowkey();
  } else if (type == kRow || type == kFamily || type == kValue || type == kQualifier) {
    fs::RowFilterProto p;  // the four share field 1, the comparing pair
    if (!Parse(msg, &p) || !ReadComparison(p.filtercomparator(), &node->comparison)) {
      return nullptr;
    }
    node->kind = type == kRow      ? Kind::kRow
                 : type == kFamily ? Kind::kFamily
                 : type == kValue  ? Kind::kValue
                                   : Kind::kQualifier;
  } else if (type == kKeyOnly) {
    fs::KeyOnlyFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kKeyOnly;
    node->lengthAsValue = p.lenasval();
  } else if (type == kFirstKeyOnly) {
    fs::FirstKeyOnlyFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kFirstKeyOnly;
  } else if (type == kPage) {
    fs::PageFilterProto p;
    if (!Parse(msg, &p) || !p.has_pagesize()) return nullptr;
    node->kind = Kind::kPage;
    node->pageLeft = p.pagesize();
  } else if (type == kFuzzyRow) {
    fs::FuzzyRowFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kFuzzyRow;
    for (const fs::BytesBytesPairProto &pair : p.fuzzykeys()) {
      node->list.push_back(pair.first());
      node->list.push_back(pair.second());
    }
  } else if (type == kRandomRow) {
    fs::RandomRowFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kRandomRow;
    node->chance = p.chance();
  } else if (type == kUniquePrefix) {
    fs::UniquePrefixLenFilterProto p;
    // The message has to parse, but the kind stays kPassAll: the filter lets through each row that
    // has cells.
    if (!Parse(msg, &p)) return nullptr;
  } else if (type == kList) {
    fs::FilterListProto p;
    if (!Parse(msg, &p) || !p.has_operator_()) return nullptr;
    node->kind = p.operator_() == fs::FilterListProto::MUST_PASS_ALL ? Kind::kAll : Kind::kOne;
    // Children keep the order of the message. Evaluation depends on that order, and State matches
    // children to messages by index.
    for (const fs::FilterMsg &inner : p.filters()) {
      node->children.push_back(ReadNode(inner, depth + 1));
      if (!node->children.back()) return nullptr;
    }
  } else if (type == kSkip || type == kWhile) {
    fs::SkipFilterProto p;  // both carry the wrapped envelope in field 1
    if (!Parse(msg, &p) || !p.has_filter()) return nullptr;
    node->kind = type == kSkip ? Kind::kSkip : Kind::kWhile;
    node->children.push_back(ReadNode(p.filter(), depth + 1));
    if (!node->children.back()) return nullptr;
  } else if (!ReadColumnNode(msg, node.get())) {
    return nullptr;
  }
  return node;
}

// Whether `key` matches a fuzzy key: every byte the mask fixes (0) equal.
bool FuzzyMatch(const std::string &key, const std::string &pattern, const std::string &mask) {
  // Only the leading bytes are compared, so a longer key can match. Pattern "axc" with mask 0, 1,
  // 0 accepts "abc" and "abcd", but not "ab".
  if (key.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Bytes of the pattern beyond the end of a short mask count as fixed.
    const bool fixed = i >= mask.size() || mask[i] == 0;
    if (fixed && key[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

// Filters of the row as a whole, by its key or by one of its columns.
SimVerdict SimFilter::Node::ApplyRow(const std::string &key, SimCells *cells,
                                     const SimTableSchema &schema) {
  switch (kind) {
    case Kind::kPrefix: return StartsWith(key, bytes) ? SimVerdict::kPass : SimVerdict::kSkip;
    case Kind::kInclusiveStop:
      // The stop row itself passes and the first key after it ends the scan: with stop row "b",
      // key "b" passes and "ba" stops. This relies on keys arriving in ascending order.
      return CompareBytes(key, bytes) <= 0 ? SimVerdict::kPass : SimVerdict::kStop;
    case Kind::kRow: return comparison.Holds(key) ? SimVerdict::kPass : SimVerdict::kSkip;
    case Kind::kFuzzyRow:
      // Steps over key and mask pairs; one matching pair is enough, and without any pairs each row
      // is skipped.
      for (size_t i = 0; i + 1 < list.size(); i += 2) {
        if (FuzzyMatch(key, list[i], list[i + 1])) return SimVerdict::kPass;
      }
      return SimVerdict::kSkip;
    case Kind::kRandomRow: {
      // The two ends are settled without a draw, so a chance of 0 or less passes nothing and one
      // of 1 or more passes everything.
      if (chance <= 0) return SimVerdict::kSkip;
      if (chance >= 1) return SimVerdict::kPass;
      // The generator is seeded from the key, so within a run of the program the same row gets the
      // same answer each time it is asked about.
      std::mt19937 draw(static_cast<uint32_t>(std::hash<std::string>()(key)));
      return std::uniform_real_distribution<float>(0, 1)(draw) < chance ? SimVerdict::kPass
                                                                         : SimVerdict::kSkip;
    }
    case Kind::kPage:
      // With a page size of 2, two rows pass and bring the count to 0; the third stops the scan.
      // Each row that reaches this node counts, even if another filter drops it afterwards.
      if (pageLeft <= 0) return SimVerdict::kStop;
      --pageLeft;
      return SimVerdict::kPass;
    case Kind::kSingleColumn: {
      const int32_t family = FamilyId(schema, bytes);
      auto column = [&](const SimCell &cell) {
        return cell.family == family && !cell.whole && cell.qualifier == qualifier;
      };
      bool found = false, holds = false;
      for (const SimCell &cell : *cells) {
        // With latestOnly the first cell of the column alone is tested, which is the newest when
        // versions come newest first. Otherwise one version that holds is enough.
        if (!column(cell) || (latestOnly && found)) continue;
        found = true;
        holds = holds || comparison.Holds(cell.value);
      }
      // A row without the column passes unless the filter asked for such rows to be dropped; the
      // comparison plays no part.
      if (!found) return ifMissing ? SimVerdict::kSkip : SimVerdict::kPass;
      if (!holds) return SimVerdict::kSkip;
      // Excluding removes the tested column from a row that passed. If it held nothing else, the
      // row is skipped.
      return exclude ? KeepCells(cells, [&](const SimCell &cell) { return !column(cell); })
                     : SimVerdict::kPass;
    }
    default: return ApplyColumn(cells, schema);
  }
}

// Filters that keep or change single cells.
SimVerdict SimFilter::Node::ApplyColumn(SimCells *cells, const SimTableSchema &schema) {
  switch (kind) {
    case Kind::kFamily:
      return KeepCells(cells, [&](const SimCell &c) {
        // The comparison is made on the name of the family, while cells carry only its id.
        return comparison.Holds(FamilyName(schema, c.family));
      });
    case Kind::kQualifier:
      return KeepCells(cells, [&](const SimCell &c) { return comparison.Holds(c.qualifier); });
    case Kind::kColumnPrefixes:
      return KeepCells(cells, [&](const SimCell &c) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string &p) { return StartsWith(c.qualifier, p); });
      });
    case Kind::kColumnRange:
      return KeepCells(cells, [&](const SimCell &c) {
        // An empty bound leaves its side open: the fixed 1 and -1 satisfy the test below. With
        // minimum "b" inclusive and maximum "d" exclusive, "b" gives low 0 and stays, while "d"
        // gives high 0 and goes.
        const int low = minColumn.empty() ? 1 : CompareBytes(c.qualifier, minColumn);
        const int high = maxColumn.empty() ? -1 : CompareBytes(c.qualifier, maxColumn);
        return (low > 0 || (low == 0 && minInclusive)) && (high < 0 || (high == 0 && maxInclusive));
      });
    case Kind::kValue:
      return KeepCells(cells, [&](const SimCell &c) { return comparison.Holds(c.value); });
    case Kind::kTimestamps:
      // A `whole` cell is dropped whatever times are listed.
      return KeepCells(cells, [&](const SimCell &c) { return !c.whole && times.count(c.time); });
    case Kind::kKeyOnly:
      for (SimCell &cell : *cells) {
        const uint32_t n = static_cast<uint32_t>(cell.value.size());
        // The length replaces the value as four bytes, highest first: 300 bytes become 00 00 01
        // 2c. Without the flag the value is emptied; the cell remains either way.
        cell.value = lengthAsValue ? std::string{static_cast<char>(n >> 24),
                                                 static_cast<char>(n >> 16),
                                                 static_cast<char>(n >> 8), static_cast<char>(n)}
                                   : std::string();
      }
      return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
    case Kind::kFirstKeyOnly:
      if (cells->size() > 1) cells->resize(1);
      return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
    case Kind::kFirstMatching: {
      auto match = std::find_if(cells->begin(), cells->end(), [&](const SimCell &c) {
        return std::find(list.begin(), list.end(), c.qualifier) != list.end();
      });
      // Cells up to and including the first match stay, also those before it whose qualifiers are
      // not listed. Without a match the row is left as it is.
      if (match != cells->end()) cells->erase(std::next(match), cells->end());
      return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
    }
    case Kind::kColumnCount: return KeepColumns(cells, 0, pageLeft);
    case Kind::kColumnPagination: return KeepColumns(cells, offset, pageLeft);
    case Kind::kDependentColumn: {
      const int32_t family = FamilyId(schema, bytes);
      auto reference = [&](const SimCell &c) {
        return c.family == family && !c.whole && c.qualifier == qualifier;
      };
      // Times are gathered in a pass of their own because a cell may come before the reference
      // cell that justifies keeping it.
      std::set<int64_t> stamps;
      for (const SimCell &cell : *cells) {
        if (reference(cell) && (!compares || comparison.Holds(cell.value))) {
          stamps.insert(cell.time);
        }
      }
      // Cells of any column and family stay if they share a gathered time: with reference cells at
      // 5 and 9, a cell written at 7 goes. `exclude` also drops the reference column itself.
      return KeepCells(cells, [&](const SimCell &c) {
        return !c.whole && stamps.count(c.time) != 0 && !(exclude && reference(c));
      });
    }
    default: return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
  }
}

// Lists and wrappers. An OR list keeps each cell some filter of it keeps
// (as the first such filter leaves it); SKIP drops the row and WHILE ends
// the scan when the wrapped filter drops any cell.
SimVerdict SimFilter::Node::ApplyLists(const std::string &key, SimCells *cells,
                                       const SimTableSchema &schema) {
  switch (kind) {
    case Kind::kAll:
      for (auto &child : children) {
        // Children work on the same cells in turn, each seeing what the one before left. The first
        // that does not pass ends the list, so a page placed after it does not count this row.
        // Placed before it, the page would.
        const SimVerdict v = child->Apply(key, cells, schema);
        if (v != SimVerdict::kPass) return v;
      }
      return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
    case Kind::kOne: {
      // An empty list starts as false, so it skips rows and does not end the scan.
      bool allStop = !children.empty(), passed = false;
      // One slot for each input cell, pointing at the version to keep. This gives the result the
      // order of the input and holds each cell at most once.
      std::vector<const SimCell *> taken(cells->size(), nullptr);
      std::vector<SimCells> outcomes;
      outcomes.reserve(children.size());
      for (auto &child : children) {
        // Each child starts from a fresh copy, so none sees the changes of another. The copies
        // stay in `outcomes` because `taken` points into them until the result is built. All
        // children run even after one has passed, so pages among them still count the row.
        outcomes.push_back(*cells);
        const SimVerdict v = child->Apply(key, &outcomes.back(), schema);
        allStop = allStop && v == SimVerdict::kStop;
        if (v != SimVerdict::kPass) continue;
        passed = true;
        for (const SimCell &kept : outcomes.back()) {
          for (size_t i = 0; i < cells->size(); ++i) {
            // The first child to keep a cell decides its form: if a key-only filter comes before
            // one that keeps values, the cell ends up with its value stripped.
            if (taken[i] == nullptr && SameCell((*cells)[i], kept)) taken[i] = &kept;
          }
        }
      }
      // The scan may end only when each child wants to stop; one that merely skips this row could
      // still pass a later one.
      if (!passed) return allStop ? SimVerdict::kStop : SimVerdict::kSkip;
      SimCells kept;
      for (const SimCell *cell : taken) {
        if (cell != nullptr) kept.push_back(*cell);
      }
      *cells = std::move(kept);
      return SimVerdict::kPass;
    }
    case Kind::kSkip:
    case Kind::kWhile: {
      // Works on a copy, so a refused row leaves the caller's cells as they were.
      SimCells copy = *cells;
      const SimVerdict v = children[0]->Apply(key, &copy, schema);
      // A pass alone is not enough: if three cells go in and two come out, the row is refused. A
      // child that only rewrites values drops nothing, and its changes are taken over.
      if (v == SimVerdict::kPass && copy.size() == cells->size()) {
        *cells = std::move(copy);
        return SimVerdict::kPass;
      }
      return kind == Kind::kSkip ? SimVerdict::kSkip : SimVerdict::kStop;
    }
    default: return ApplyRow(key, cells, schema);
  }
}

SimVerdict SimFilter::Node::Apply(const std::string &key, SimCells *cells,
                                  const SimTableSchema &schema) {
  // Settled here because none of the later switches has a case for kPassAll.
  if (kind == Kind::kPassAll) return cells->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
  return ApplyLists(key, cells, schema);
}

// The filter message as it stands now: a page of 10 that has passed 4 rows is written with size 6.
// Lists and wrappers are rebuilt so that counts nested in them come along; other kinds return
// their original message.
fs::FilterMsg SimFilter::Node::State() const {
  fs::FilterMsg out = original;
  if (kind == Kind::kPage) {
    fs::PageFilterProto p;
    p.ParseFromString(original.serializedfilter());
    p.set_pagesize(pageLeft);
    out.set_serializedfilter(p.SerializeAsString());
  } else if (kind == Kind::kAll || kind == Kind::kOne) {
    fs::FilterListProto p;
    p.ParseFromString(original.serializedfilter());
    // The parsed list has one entry for each child, in the same order, since ReadNode made the
    // children from this very message.
    for (size_t i = 0; i < children.size(); ++i) {
      *p.mutable_filters(static_cast<int>(i)) = children[i]->State();
    }
    out.set_serializedfilter(p.SerializeAsString());
  } else if (kind == Kind::kSkip || kind == Kind::kWhile) {
    fs::SkipFilterProto p;
    p.ParseFromString(original.serializedfilter());
    *p.mutable_filter() = children[0]->State();
    out.set_serializedfilter(p.SerializeAsString());
  }
  return out;
}

SimFilter::SimFilter(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// Defined after Node because destroying the unique_ptr needs the complete type.
SimFilter::~SimFilter() = default;

// Writes `status` only on failure, so callers must set it to 0 beforehand, as FilterGetRow does.
std::unique_ptr<SimFilter> SimFilter::Read(const fs::FilterMsg &msg, int32_t *status) {
  std::unique_ptr<Node> root = ReadNode(msg, 0);
  if (!root) {
    *status = kInvalid;
    return nullptr;
  }
  return std::unique_ptr<SimFilter>(new SimFilter(std::move(root)));
}

// Can use up page counts, so it should be called once for each row and in scan order.
SimVerdict SimFilter::Apply(const std::string &key, SimCells *cells,
                            const SimTableSchema &schema) {
  return root_->Apply(key, cells, schema);
}

fs::FilterMsg SimFilter::State() const { return root_->State(); }

// Either field alone counts as a filter, so a message with a body but no type is read, and then
// refused, where it would otherwise be ignored.
bool FilterGiven(const fs::FilterMsg &msg) {
  return msg.has_filtertype() || msg.has_serializedfilter();
}

// The filter of the whole request replaces the one in each row; without it the rows keep their
// own. `get` itself is left unchanged.
fs::GetRequest UnderRequestFilter(const fs::GetRequest &get, const fs::MultiTabletGetRequest &in) {
  fs::GetRequest out = get;
  if (in.has_filter() && FilterGiven(in.filter())) {
    for (fs::GetRequest::Row &row : *out.mutable_rows()) *row.mutable_filter() = in.filter();
  }
  return out;
}

// Empty cells with status 0 mean that the filter dropped the row; with a nonzero status the filter
// itself could not be read. Because the filter is read anew on each call, page counts start over
// for each row.
int32_t FilterGetRow(const fs::FilterMsg &filter, const std::string &key, SimCells *cells,
                     const SimTableSchema &schema) {
  int32_t status = 0;
  std::unique_ptr<SimFilter> read = SimFilter::Read(filter, &status);
  if (!read || read->Apply(key, cells, schema) != SimVerdict::kPass) cells->clear();
  return status;
}

}  // namespace testcluster
}  // namespace tesk
