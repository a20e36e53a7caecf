#include "testcluster/programs/table_filter_eval.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "testcluster/programs/sim_regex.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kInvalid = 22;
constexpr int kMaxDepth = 200;

// Type ids as they travel (eight lower-case hexadecimal digits).
const char kPrefix[] = "e560ec58", kInclusiveStop[] = "e73dbdb8", kRow[] = "469dbd04",
           kFamily[] = "80e32faa", kColumnPrefix[] = "9c81c84e", kValue[] = "ac0ecadb",
           kKeyOnly[] = "be2b7415", kFirstKeyOnly[] = "f1482e61", kPage[] = "36affe15",
           kList[] = "a42ebf64", kSkip[] = "f3df8d05", kWhile[] = "a96ebe5a";

// Filters only read from the wire, with their message type.
template <typename Proto>
bool Reads(const std::string &bytes) {
  return Proto().ParseFromString(bytes);
}
const std::pair<const char *, bool (*)(const std::string &)> kReadOnly[] = {
    {"186c38c3", Reads<fs::ColumnCountGetFilterProto>},
    {"8285f556", Reads<fs::ColumnPaginationFilterProto>},
    {"1aad36f1", Reads<fs::ColumnRangeFilterProto>},
    {"1327171f", Reads<fs::DependentColumnFilterProto>},
    {"27a7bb52", Reads<fs::FirstKeyValueMatchingQualifiersFilterProto>},
    {"d5cd0f36", Reads<fs::FuzzyRowFilterProto>},
    {"4705b87e", Reads<fs::MultipleColumnPrefixFilterProto>},
    {"e56c8254", Reads<fs::QualifierFilterProto>},
    {"69918e01", Reads<fs::RandomRowFilterProto>},
    {"3d83d73d", Reads<fs::SingleColumnValueFilterProto>},
    {"8f3d668d", Reads<fs::SingleColumnValueExcludeFilterProto>},
    {"f97998a3", Reads<fs::TimestampsFilterProto>},
    {"ef8e637c", Reads<fs::UniquePrefixLenFilterProto>},
};

enum class Kind {
  kPassAll, kPrefix, kInclusiveStop, kRow, kFamily, kColumnPrefix, kValue, kKeyOnly,
  kFirstKeyOnly, kPage, kAll, kOne, kSkip, kWhile,
};

enum class ComparatorKind { kBinary, kBinaryPrefix, kRegex, kSubstring };

// std::string::compare compares chars, which may be signed: compare bytes.
int CompareBytes(const std::string &a, const std::string &b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct Comparison {
  fs::CompareOpProto op = fs::NO_OP;
  ComparatorKind kind = ComparatorKind::kBinary;
  std::string value;
  SimRegex pattern;

  bool Holds(const std::string &bytes) const {
    int c = 0;
    switch (kind) {
      case ComparatorKind::kBinary: c = CompareBytes(bytes, value); break;
      case ComparatorKind::kBinaryPrefix:
        c = CompareBytes(bytes.substr(0, value.size()), value);
        break;
      case ComparatorKind::kRegex: c = pattern.Search(bytes) ? 0 : 1; break;
      case ComparatorKind::kSubstring: {
        std::string lower = bytes, needle = value;
        for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char &ch : needle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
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

std::string FamilyName(const SimTableSchema &schema, int32_t id) {
  for (const fs::ColumnFamilyAttr &family : schema.families) {
    if (family.schfamily().id() == id) return family.schfamily().name();
  }
  return "";
}

// Drops the families for which `keep` fails: kPass when any is left.
template <typename Keep>
SimVerdict KeepFamilies(SimRow *row, Keep keep) {
  for (auto it = row->begin(); it != row->end();) {
    it = keep(it->first, it->second) ? std::next(it) : row->erase(it);
  }
  return row->empty() ? SimVerdict::kSkip : SimVerdict::kPass;
}

}  // namespace

struct SimFilter::Node {
  Kind kind = Kind::kPassAll;
  fs::FilterMsg original;  // what came over the wire
  std::string bytes;       // prefix, stop row or column prefix
  bool lengthAsValue = false;
  Comparison comparison;
  int64_t pageLeft = 0;
  std::vector<std::unique_ptr<Node>> children;

  SimVerdict Apply(const std::string &key, SimRow *row, const SimTableSchema &schema);
  fs::FilterMsg State() const;
};

namespace {

template <typename Proto>
bool Parse(const fs::FilterMsg &msg, Proto *proto) {
  return proto->ParseFromString(msg.serializedfilter());
}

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
  } else if (type == kColumnPrefix) {
    fs::ColumnPrefixFilterProto p;
    if (!Parse(msg, &p)) return nullptr;
    node->kind = Kind::kColumnPrefix;
    node->bytes = p.prefix();
  } else if (type == kRow || type == kFamily || type == kValue) {
    fs::RowFilterProto p;  // the three share field 1, the comparing pair
    if (!Parse(msg, &p) || !ReadComparison(p.filtercomparator(), &node->comparison)) {
      return nullptr;
    }
    node->kind = type == kRow ? Kind::kRow : type == kFamily ? Kind::kFamily : Kind::kValue;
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
  } else if (type == kList) {
    fs::FilterListProto p;
    if (!Parse(msg, &p) || !p.has_operator_()) return nullptr;
    node->kind = p.operator_() == fs::FilterListProto::MUST_PASS_ALL ? Kind::kAll : Kind::kOne;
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
  } else {
    const auto *known = std::find_if(std::begin(kReadOnly), std::end(kReadOnly),
                                     [&](const auto &entry) { return type == entry.first; });
    if (known == std::end(kReadOnly) || !known->second(msg.serializedfilter())) return nullptr;
  }
  return node;
}

}  // namespace

SimVerdict SimFilter::Node::Apply(const std::string &key, SimRow *row,
                                  const SimTableSchema &schema) {
  switch (kind) {
    case Kind::kPassAll: return SimVerdict::kPass;
    case Kind::kPrefix:
      return key.compare(0, bytes.size(), bytes) == 0 ? SimVerdict::kPass : SimVerdict::kSkip;
    case Kind::kInclusiveStop:
      return CompareBytes(key, bytes) <= 0 ? SimVerdict::kPass : SimVerdict::kStop;
    case Kind::kRow: return comparison.Holds(key) ? SimVerdict::kPass : SimVerdict::kSkip;
    case Kind::kFamily:
      return KeepFamilies(row, [&](int32_t id, const std::string &) {
        return comparison.Holds(FamilyName(schema, id));
      });
    case Kind::kColumnPrefix:
      return KeepFamilies(row, [&](int32_t id, const std::string &) {
        return FamilyName(schema, id).compare(0, bytes.size(), bytes) == 0;
      });
    case Kind::kValue:
      return KeepFamilies(row,
                          [&](int32_t, const std::string &value) { return comparison.Holds(value); });
    case Kind::kKeyOnly:
      for (auto &[id, value] : *row) {
        const uint32_t n = static_cast<uint32_t>(value.size());
        value = lengthAsValue ? std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                            static_cast<char>(n >> 8), static_cast<char>(n)}
                              : std::string();
      }
      return SimVerdict::kPass;
    case Kind::kFirstKeyOnly:
      if (row->size() > 1) row->erase(std::next(row->begin()), row->end());
      return SimVerdict::kPass;
    case Kind::kPage:
      if (pageLeft <= 0) return SimVerdict::kStop;
      --pageLeft;
      return SimVerdict::kPass;
    case Kind::kAll:
      for (auto &child : children) {
        const SimVerdict v = child->Apply(key, row, schema);
        if (v != SimVerdict::kPass) return v;
      }
      return SimVerdict::kPass;
    case Kind::kOne: {
      bool allStop = !children.empty();
      for (auto &child : children) {
        SimRow copy = *row;
        const SimVerdict v = child->Apply(key, &copy, schema);
        if (v == SimVerdict::kPass) {
          *row = std::move(copy);
          return SimVerdict::kPass;
        }
        allStop = allStop && v == SimVerdict::kStop;
      }
      return allStop ? SimVerdict::kStop : SimVerdict::kSkip;
    }
    case Kind::kSkip:
      return children[0]->Apply(key, row, schema) == SimVerdict::kPass ? SimVerdict::kPass
                                                                        : SimVerdict::kSkip;
    case Kind::kWhile:
      return children[0]->Apply(key, row, schema) == SimVerdict::kPass ? SimVerdict::kPass
                                                                        : SimVerdict::kStop;
  }
  return SimVerdict::kPass;
}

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
SimFilter::~SimFilter() = default;

std::unique_ptr<SimFilter> SimFilter::Read(const fs::FilterMsg &msg, int32_t *status) {
  std::unique_ptr<Node> root = ReadNode(msg, 0);
  if (!root) {
    *status = kInvalid;
    return nullptr;
  }
  return std::unique_ptr<SimFilter>(new SimFilter(std::move(root)));
}

SimVerdict SimFilter::Apply(const std::string &key, SimRow *row, const SimTableSchema &schema) {
  return root_->Apply(key, row, schema);
}

fs::FilterMsg SimFilter::State() const { return root_->State(); }

bool FilterGiven(const fs::FilterMsg &msg) {
  return msg.has_filtertype() || msg.has_serializedfilter();
}

fs::GetRequest UnderRequestFilter(const fs::GetRequest &get, const fs::MultiTabletGetRequest &in) {
  fs::GetRequest out = get;
  if (in.has_filter() && FilterGiven(in.filter())) {
    for (fs::GetRequest::Row &row : *out.mutable_rows()) *row.mutable_filter() = in.filter();
  }
  return out;
}

int32_t FilterGetRow(const fs::FilterMsg &filter, const std::string &key, SimRow *row,
                     const SimTableSchema &schema) {
  int32_t status = 0;
  std::unique_ptr<SimFilter> read = SimFilter::Read(filter, &status);
  if (!read || read->Apply(key, row, schema) != SimVerdict::kPass) row->clear();
  return status;
}

}  // namespace testcluster
}  // namespace tesk
