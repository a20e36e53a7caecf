#include <gtest/gtest.h>

#include "wire/file_aces.h"

namespace tesk {
namespace {

using Aces = std::vector<std::pair<int, std::string>>;

fs::FileACEs Make(const Aces &aces) {
  fs::FileACEs set;
  for (const auto &[right, text] : aces) {
    fs::FileACE *ace = set.add_aces();
    ace->set_accesstype(static_cast<fs::FSAccessType>(right));
    ace->set_ace(text);
  }
  return set;
}

Aces List(const fs::FileACEs &set) {
  Aces aces;
  for (const fs::FileACE &ace : set.aces()) {
    aces.emplace_back(ace.accesstype(), ace.ace());
  }
  return aces;
}

TEST(FileAces, MergeTable) {
  const struct {
    const char *what;
    Aces given;
    bool merge;
    Aces stored;
    Aces expected;
  } cases[] = {
      {"ordered by right", {{21, "c"}, {1, "r"}, {3, "x"}}, false, {},
       {{1, "r"}, {3, "x"}, {21, "c"}}},
      {"last expression of a right wins", {{2, "a"}, {2, "b"}}, false, {},
       {{2, "b"}}},
      {"replace drops stored rights", {{1, "new"}}, false, {{2, "w"}},
       {{1, "new"}}},
      {"merge keeps rights not given", {{1, "new"}, {23, "l"}}, true,
       {{2, "w"}, {1, "old"}, {20, "d"}},
       {{1, "new"}, {2, "w"}, {20, "d"}, {23, "l"}}},
      {"merge into nothing", {{22, "x"}}, true, {}, {{22, "x"}}},
      {"empty merge keeps stored set", {}, true, {{3, "e"}}, {{3, "e"}}},
  };
  for (const auto &c : cases) {
    fs::FileACEs stored = Make(c.stored);
    fs::FileACEs out;
    MergeFileAces(Make(c.given), c.merge ? &stored : nullptr, &out);
    EXPECT_EQ(List(out), c.expected) << c.what;
  }
}

TEST(FileAces, AbsentRightReadsAsFirstFileRight) {
  fs::FileACEs given;
  given.add_aces()->set_ace("u:a");
  fs::FileACEs out;
  MergeFileAces(given, nullptr, &out);
  ASSERT_EQ(out.aces_size(), 1);
  EXPECT_EQ(out.aces(0).accesstype(), fs::AceRead);
  EXPECT_TRUE(out.aces(0).has_accesstype());
}

TEST(FileAces, FlagsAndOtherFields) {
  fs::FileACEs stored = Make({{1, "s"}});
  stored.set_flag2(true);
  stored.set_flag3(true);
  stored.mutable_acl()->set_num3(1);
  stored.add_list5()->set_ace("x");
  stored.set_flag6(true);

  fs::FileACEs out;
  MergeFileAces(Make({{2, "w"}}), &stored, &out);
  EXPECT_TRUE(out.has_flag2());
  EXPECT_TRUE(out.flag2());
  EXPECT_FALSE(out.has_flag3());
  EXPECT_FALSE(out.has_acl());
  EXPECT_EQ(out.list5_size(), 0);
  EXPECT_FALSE(out.has_flag6());

  fs::FileACEs given = Make({});
  given.set_flag2(false);
  given.set_flag3(true);
  MergeFileAces(given, &stored, &out);
  EXPECT_TRUE(out.has_flag2());
  EXPECT_FALSE(out.flag2());
  EXPECT_TRUE(out.flag3());

  MergeFileAces(Make({}), nullptr, &out);
  EXPECT_FALSE(out.has_flag2());
}

TEST(FileAces, OutputMayBeTheStoredSet) {
  fs::FileACEs stored = Make({{20, "d"}, {1, "r"}});
  MergeFileAces(Make({{21, "a"}}), &stored, &stored);
  EXPECT_EQ(List(stored), (Aces{{1, "r"}, {20, "d"}, {21, "a"}}));
}

}  // namespace
}  // namespace tesk
