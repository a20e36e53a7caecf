// Hand-written helpers around the table messages: row checksums, scanner
// ids, replica kinds and statistics, index names, change-data framing,
// split-key order and secondary-index error names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "table/stream/change_data_record.h"
#include "table/replication/index_name_lookup.h"
#include "table/replication/replica_kind.h"
#include "table/replication/replica_stats_merge.h"
#include "table/rpc/row_checksum.h"
#include "table/scanner_id.h"
#include "table/admin/split_keys.h"
#include "table/admin/table_aces.h"
#include "wire/ostra_error_name.h"

namespace tesk {
namespace {

// Byte-wise reference: each byte shifted by 8 x (offset mod 4).
uint32_t ReferenceChecksum(const std::string &row) {
  // Kept deliberately simple, one byte at a time, so it can judge the word-wise code. XOR makes
  // the order of the bytes irrelevant and leaves only each byte's offset modulo 4.
  uint32_t sum = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    sum ^= static_cast<uint32_t>(static_cast<uint8_t>(row[i])) << (8 * (i % 4));
  }
  return sum;
}

TEST(RowChecksum, LittleEndianWordsPaddedWithZeros) {
  EXPECT_EQ(ComputeRowChecksum("\x01\x02\x03\x04", 4), 0x04030201u);
  // The fifth byte has offset 4 and lands in the lowest position again: 01 ^ 05 = 04, with the
  // other three bytes unchanged.
  EXPECT_EQ(ComputeRowChecksum("\x01\x02\x03\x04\x05", 5), 0x04030204u);
  EXPECT_EQ(ComputeRowChecksum("", 0), 0u);
}

TEST(RowChecksum, RowsSpanningBuffersCountOffsetsAcrossThem) {
  // Rows short and long, cut anywhere (words are summed eight bytes at a
  // time between a cut's odd bytes).
  std::string row = "row-key\xff\x80 and some encoded cells";
  // A xorshift generator with a fixed seed: the appended bytes look random but are the same in
  // each run, so a failure can be repeated.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 200; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    row += static_cast<char>(x);
  }
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, size_t{37}, row.size()}) {
    const std::string part = row.substr(0, length);
    // The bounds include both ends, so an empty first buffer and an empty second one are covered
    // too.
    for (size_t split = 0; split <= part.size(); ++split) {
      RowChecksum sum;
      sum.Add(part.data(), split);
      // The object has to remember how many bytes it has seen. With a cut at 3, the first byte of
      // this buffer belongs at offset 3 and is shifted by 24 bits, not by 0.
      sum.Add(part.data() + split, part.size() - split);
      EXPECT_EQ(sum.Value(), ReferenceChecksum(part)) << length << " cut at " << split;
    }
  }
  // Check-and-put: the key's checksum combined with the cells' taken from
  // the key's length on.
  const std::string key = "abcde";
  const std::string cells = "cells!";
  // The third argument is the offset at which the cells begin. After the five-byte key their first
  // byte is shifted by 8 * (5 % 4) = 8 bits. The two parts can then be joined by XOR in either
  // order.
  EXPECT_EQ(ComputeRowChecksum(key.data(), key.size()) ^
                ComputeRowChecksum(cells.data(), cells.size(), key.size()),
            ReferenceChecksum(key + cells));
}

TEST(ScannerId, BaseLayoutAndConsecutiveIdsDifferInLowBitsOnly) {
  uint64_t base = ScannerIdBase(0x1122334455667788ULL, 0xABCD1234);
  // The low 32 bits of the first argument move to the top (55667788), the low 16 bits of the
  // second follow (1234), and the last 16 bits stay zero for the counter.
  EXPECT_EQ(base, 0x5566778812340000ULL);
  ScannerIdSource source(base);
  uint64_t first = source.Next();
  uint64_t second = source.Next();
  EXPECT_EQ(first & ~0xffffULL, base);
  EXPECT_EQ(second & ~0xffffULL, base);
  // Compared modulo 65536, because the first id may end in ffff and the next one then wraps to
  // 0000 without carrying into the base.
  EXPECT_EQ((first + 1) & 0xffff, second & 0xffff);
  // The counter starts where the base's lower half seeds it: the same base
  // gives the same first id, another base most likely another.
  EXPECT_EQ(ScannerIdSource(base).Next(), first);
}

// By name, a missing or unknown type counts as a plain table, and matching is exact: "ChangeLog"
// is recognised, "changelog" is not.
TEST(ReplicaKind, ByTypeNameAndByIndexDefinition) {
  fs::TableReplicaDesc desc;
  EXPECT_EQ(ReplicaKindByTypeName(desc), ReplicaKind::kTable);
  desc.set_replicatypename("ChangeLog");
  EXPECT_EQ(ReplicaKindByTypeName(desc), ReplicaKind::kChangeLog);
  desc.set_replicatypename("teskdb.si");
  EXPECT_EQ(ReplicaKindByTypeName(desc), ReplicaKind::kSecondaryIndex);
  desc.set_replicatypename("changelog");
  EXPECT_EQ(ReplicaKindByTypeName(desc), ReplicaKind::kTable);
  desc.set_replicatypename("lcindex");
  EXPECT_EQ(ReplicaKindByTypeName(desc), ReplicaKind::kTable);
  EXPECT_FALSE(IsSecondaryIndex(desc));
  // Merely creating the submessage marks it as present. IsSecondaryIndex goes by that presence, so
  // the answer changes while the type name is still "lcindex".
  desc.mutable_siinfo();
  EXPECT_TRUE(IsSecondaryIndex(desc));
}

// Derives bytes and puts from the bucket count, which lets one small number drive all three sums:
// entries with 1 and 2 buckets must merge to 300 bytes and 30 puts.
fs::TableReplicaStatus Status(uint32_t id, uint32_t min, uint32_t max,
                              uint32_t buckets, std::vector<int> codes = {}) {
  fs::TableReplicaStatus s;
  s.set_replicaid(id);
  s.set_minpendingts(min);
  s.set_maxpendingts(max);
  s.set_bucketspending(buckets);
  s.set_bytespending(buckets * 100);
  s.set_putspending(buckets * 10);
  s.set_num7(1);
  for (int code : codes) {
    s.add_errors()->set_code(static_cast<fs::ErrorCode>(code));
  }
  return s;
}

TEST(ReplicaStatsMerge, EntriesOfOneReplicaCombine) {
  ReplicaStatusList first, second, merged;
  *first.Add() = Status(5, 0, 70, 1, {0});
  *first.Add() = Status(6, 10, 20, 4);
  *second.Add() = Status(5, 40, 60, 2, {0});
  *second.Add() = Status(7, 1, 2, 3);
  // Merging into an empty list takes over the entries in order. The second call then combines
  // replica 5 in place and appends 7, which gives the order 5, 6, 7.
  MergeReplicaStatuses(first, &merged);
  MergeReplicaStatuses(second, &merged);
  ASSERT_EQ(merged.size(), 3);
  const auto &five = merged.Get(0);
  EXPECT_EQ(five.replicaid(), 5u);
  // A minimum of 0 counts as no value, so 0 and 40 merge to 40; a plain minimum would give 0. The
  // maximum needs no such exception.
  EXPECT_EQ(five.minpendingts(), 40u);
  EXPECT_EQ(five.maxpendingts(), 70u);
  EXPECT_EQ(five.bucketspending(), 3u);
  EXPECT_EQ(five.bytespending(), 300u);
  EXPECT_EQ(five.putspending(), 30u);
  EXPECT_EQ(five.num7(), 2u);
  EXPECT_EQ(five.errors_size(), 1);  // the same code is listed once
  EXPECT_EQ(merged.Get(1).replicaid(), 6u);
  EXPECT_EQ(merged.Get(2).replicaid(), 7u);
  // Both minima zero stay zero; the smaller of two non-zero values wins.
  ReplicaStatusList zeros, more;
  *zeros.Add() = Status(1, 0, 0, 0);
  *more.Add() = Status(1, 0, 0, 0);
  MergeReplicaStatuses(more, &zeros);
  EXPECT_EQ(zeros.Get(0).minpendingts(), 0u);
}

// Each flag decides whether a part of the fid is set at all, so that incomplete ids can be built.
// A null name leaves the index name unset, which is different from setting an empty one.
fs::TableReplicaDesc Index(bool cid, bool cinum, bool uniq, const char *name) {
  fs::TableReplicaDesc desc;
  auto *fid = desc.mutable_siinfo()->mutable_indexfid();
  if (cid) fid->set_cid(2049);
  if (cinum) fid->set_cinum(16);
  if (uniq) fid->set_uniq(2);
  if (name) desc.mutable_siinfo()->set_indexname(name);
  return desc;
}

TEST(IndexNameLookup, FirstCompleteFidMatchWins) {
  fs::FidMsg wanted;
  wanted.set_cid(2049);
  wanted.set_cinum(16);
  wanted.set_uniq(2);
  fs::TableReplicaListResponse listing;
  listing.add_replicas();                              // no siinfo
  listing.add_replicas()->mutable_siinfo();            // no indexfid
  *listing.add_replicas() = Index(true, true, false, "partial");
  *listing.add_replicas() = Index(true, true, true, "by-name");
  *listing.add_replicas() = Index(true, true, true, "second");
  std::string name;
  // The first three replicas cannot match: two lack a fid and "partial" has no uniq. Of the two
  // full matches, the earlier one supplies the name.
  EXPECT_EQ(FindIndexName(listing, wanted, &name), 0);
  EXPECT_EQ(name, "by-name");

  fs::TableReplicaListResponse unnamed;
  *unnamed.add_replicas() = Index(true, true, true, nullptr);
  *unnamed.add_replicas() = Index(true, true, true, "later");
  // The search ends at the first match even when it has no name; the named entry behind it is not
  // used as a substitute.
  EXPECT_EQ(FindIndexName(unnamed, wanted, &name), ENOENT);
  // Now cid and cinum still agree but uniq does not, so no entry matches.
  wanted.set_uniq(3);
  EXPECT_EQ(FindIndexName(listing, wanted, &name), ENOENT);
}

// Builds a framed record: two 32-bit lengths, lowest byte first, and then the body. The lengths
// are passed separately from the body so that tests can make them disagree with it.
std::string Record(uint32_t raw_len, uint32_t row_len, const std::string &body) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(raw_len >> (8 * i));
    out[4 + i] = static_cast<char>(row_len >> (8 * i));
  }
  return out + body;
}

TEST(ChangeDataRecord, LengthsMustAddUpExactly) {
  auto parse = [](const std::string &bytes, ChangeDataRecord *record) {
    return ParseChangeDataRecord(
        reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), record);
  };
  ChangeDataRecord record;
  // Both lengths zero is valid and gives a header with nothing set and no row data.
  EXPECT_EQ(parse(Record(0, 0, ""), &record), ChangeDataStatus::kOk);
  EXPECT_FALSE(record.header.has_crow());
  EXPECT_FALSE(record.header.isjson());
  EXPECT_EQ(record.row_data_len, 0u);

  fs::RawChangeData raw;
  raw.set_isjson(true);
  raw.mutable_crow()->set_keylen(3);
  std::string header = raw.SerializeAsString();
  // The total is 8 bytes of lengths, the serialised header and 4 bytes of row data. One byte more
  // or less is refused below.
  std::string good = Record(header.size(), 4, header + "data");
  ASSERT_EQ(parse(good, &record), ChangeDataStatus::kOk);
  EXPECT_TRUE(record.header.isjson());
  EXPECT_EQ(record.header.crow().keylen(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.row_data),
                        record.row_data_len),
            "data");

  EXPECT_EQ(parse(good + "x", &record), ChangeDataStatus::kCorruptedLength);
  EXPECT_EQ(parse(good.substr(0, good.size() - 1), &record),
            ChangeDataStatus::kCorruptedLength);
  // Announced lengths whose sum wraps 32 bits are still refused.
  EXPECT_EQ(parse(Record(0xFFFFFFFF, 9, "0123456789"), &record),
            ChangeDataStatus::kCorruptedLength);
  // The lengths agree here (8 + 2 + 0 bytes), so the framing passes and the fault lies in the
  // header: ff announces another varint byte that never comes.
  EXPECT_EQ(parse(Record(2, 0, "\x08\xff"), &record),
            ChangeDataStatus::kUnparsable);
  // Shorter than 8 bytes: no E word, exactly 4 + L bytes.
  EXPECT_EQ(parse(std::string("\x02\0\0\0\x10\x01", 6), &record),
            ChangeDataStatus::kOk);
  EXPECT_TRUE(record.header.isjson());
  // A length of 3 would need 7 bytes in all, but 6 are given.
  EXPECT_EQ(parse(std::string("\x03\0\0\0\x10\x01", 6), &record),
            ChangeDataStatus::kCorruptedLength);
  // No input at all is accepted, whereas two bytes are too few for the length word.
  EXPECT_EQ(parse("", &record), ChangeDataStatus::kOk);
  EXPECT_EQ(parse("ab", &record), ChangeDataStatus::kCorruptedLength);
}

// On failure the index reported is that of the later key in the first offending pair, so {"a",
// "b", "b"} gives 2.
TEST(SplitKeys, StrictlyAscendingByteOrder) {
  struct Case {
    std::vector<std::string> keys;
    bool ok;
    size_t bad;
  };
  const Case cases[] = {
      {{"b", "a"}, false, 1},
      {{"a", "ab"}, true, 0},
      {{"a", "a"}, false, 1},
      {{"ab", "a"}, false, 1},
      {{"a", "b", "b"}, false, 2},
      {{"\x7f", "\x80"}, true, 0},  // unsigned bytes
      {{"", "a"}, true, 0},
      {{}, true, 0},
      {{"x"}, true, 0},
  };
  for (const auto &c : cases) {
    size_t bad = 0;
    EXPECT_EQ(SplitKeysAscending(c.keys, &bad), c.ok);
    // The index is only meaningful after a failure, so it is not compared for accepted lists.
    if (!c.ok) {
      EXPECT_EQ(bad, c.bad);
    }
  }
}

TEST(TableAces, EmptyOnlyWhenBothListsAre) {
  fs::TableAces aces;
  EXPECT_TRUE(IsEmptyTableAces(aces));
  // An element with no fields set is enough, because the check looks at whether the lists have
  // entries and not at what is in them.
  aces.add_list2();
  EXPECT_FALSE(IsEmptyTableAces(aces));
  aces.clear_list2();
  aces.add_aces()->set_accesstype(fs::Index);
  EXPECT_FALSE(IsEmptyTableAces(aces));
}

TEST(OstraErrorName, NamesOnlySecondaryIndexErrors) {
  struct Case {
    int64_t e;
    const char *name;  // nullptr: not named from the enum
  };
  // The sign is ignored, so -33005 gets the name of 33005. Zero stays unnamed although the enum
  // has a member for it. INT64_MIN has no positive counterpart in 64 bits, and (1LL << 32) + 33001
  // would turn into 33001 if cut to 32 bits, so the range must be tested on the full value.
  const Case cases[] = {
      {33001, "OSTRAErrStart"},        {33009, "OSTRAErrMissingInput"},
      {-33005, "OSTRAErrAccessDenied"}, {33000, nullptr},
      {33010, nullptr},                {40001, nullptr},
      {0, nullptr},                    {22, nullptr},
      {INT64_MIN, nullptr},            {(1LL << 32) + 33001, nullptr},
  };
  for (const auto &c : cases) {
    const std::string *name = OstraErrorName(c.e);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.e;
    } else {
      // Fatal, since the name is dereferenced next.
      ASSERT_NE(name, nullptr) << c.e;
      EXPECT_EQ(*name, c.name);
    }
  }
}

}  // namespace
}  // namespace tesk
