/*
 * Pins the numbers and names of the generated protobuf enumerations. Functions finds an
 * enumeration's wrapped functions by its name, so one table of cases can cover many enumerations.
 * Names are checked from number to text and from text to number, since aliases make the two
 * directions differ. The last cases cover the range constants and name lookups from several
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common.pb.h"

namespace tesk {
namespace {

// One enumeration's generated functions, wrapped so cases can share a table.
struct EnumFunctions {
  const char *name;
  std::function<bool(int)> is_valid;
  std::function<std::string(int)> name_of;
  std::function<bool(const std::string &, int *)> parse;
};

// The lambdas give every enumeration the same plain int signature, although the generated
// functions use each enumeration's own type. The parse wrapper writes *out only on success, which
// the unchanged 77 in the parse case relies on.
#define TESK_ENUM_FUNCTIONS(E)                                             \
  EnumFunctions {                                                          \
    #E, [](int v) { return fs::E##_IsValid(v); },                          \
        [](int v) { return fs::E##_Name(static_cast<fs::E>(v)); },         \
        [](const std::string &s, int *out) {                               \
          fs::E value;                                                     \
          if (!fs::E##_Parse(s, &value)) return false;                     \
          *out = value;                                                    \
          return true;                                                     \
        }                                                                  \
  }

// A misspelt name marks the test as failed and still returns a valid entry, so the caller can go
// on without a null check. The table is a function-local static, built on the first call, so the
// references handed out stay valid.
const EnumFunctions &Functions(const std::string &name) {
  static const std::vector<EnumFunctions> all = {
      TESK_ENUM_FUNCTIONS(ProgramId),        TESK_ENUM_FUNCTIONS(FileType),
      TESK_ENUM_FUNCTIONS(FileSubType),      TESK_ENUM_FUNCTIONS(FileCompressionType),
      TESK_ENUM_FUNCTIONS(FSAccessType),     TESK_ENUM_FUNCTIONS(DBStreamAccessType),
      TESK_ENUM_FUNCTIONS(VolumeActions),    TESK_ENUM_FUNCTIONS(AlarmId),
      TESK_ENUM_FUNCTIONS(FSAuditOperations), TESK_ENUM_FUNCTIONS(ContainerReplType),
  };
  for (const EnumFunctions &f : all) {
    if (name == f.name) return f;
  }
  ADD_FAILURE() << name;
  return all[0];
}

// Read in two directions: the names case expects name as output for value, and the parse case
// feeds name in and expects value.
struct NameCase {
  const char *enumeration;
  int value;
  const char *name;  // "" for a number that is no member
};

// Where several names share a number, the generated name function returns the one declared first.
// Number 4 of FileSubType is thus written FSTRegSpill, although FSTDevChar and FSTKvTablet mean
// the same number.
TEST(CommonEnums, NamesOfNumbersAreTheFirstDeclared) {
  const NameCase cases[] = {
      {"FSAccessType", 1, "FileAccessTypeStart"},
      {"FSAccessType", 3, "AceExecute"},
      {"FSAccessType", 20, "AceDirAccessTypeStart"},
      {"FSAccessType", 23, "AceLookupDir"},
      {"FSAccessType", 4, ""},
      {"FileSubType", 4, "FSTRegSpill"},
      {"FileSubType", 1, "FSTRegBucket"},
      {"FileSubType", 11, ""},
      {"FileSubType", 14, ""},
      {"FileSubType", 15, "FSTMax"},
      {"FileCompressionType", 4, ""},
      {"FileCompressionType", 31, "FCT_OFF"},
      {"ProgramId", 40, ""},
      {"ProgramId", 779, "ClientDebugProgramId"},
      {"ProgramId", 8001, "IAMServerProgramId"},
      {"DBStreamAccessType", 7, "AceUnmaskedReadDB"},
      {"DBStreamAccessType", 1, "DBStreamAccessTypeStart"},
      {"VolumeActions", 1, ""},
      {"VolumeActions", 18, "VOLUME_WRITE"},
      {"AlarmId", 1, ""},
      {"AlarmId", 26, ""},
      {"AlarmId", 55, ""},
      {"AlarmId", 165, "NODE_ALARM_OCH_HEARTBEAT_LOST"},
      {"FSAuditOperations", 63, "AuditAll"},
      {"FSAuditOperations", 42, ""},
      {"ContainerReplType", 99, "INVALID"},
  };
  for (const NameCase &c : cases) {
    const EnumFunctions &f = Functions(c.enumeration);
    EXPECT_EQ(f.name_of(c.value), c.name) << c.enumeration << " " << c.value;
    // Validity follows from the row: an empty name marks a gap in the numbering, which IsValid
    // must refuse.
    EXPECT_EQ(f.is_valid(c.value), *c.name != '\0')
        << c.enumeration << " " << c.value;
  }
}

// Parsing takes any alias, not just the first declared name, and is case-sensitive.
TEST(CommonEnums, ParseAcceptsEveryAliasExactly) {
  const NameCase cases[] = {
      {"FSAccessType", 1, "AceRead"},
      {"FSAccessType", 23, "AceDirAccessTypeEnd"},
      {"FSAccessType", 3, "FileAccessTypeEnd"},
      {"FileSubType", 4, "FSTDevChar"},
      {"FileSubType", 4, "FSTKvTablet"},
      {"FileSubType", 1, "FSTFileletRecallWriteOrphan"},
      {"DBStreamAccessType", 7, "DBStreamAccessTypeEnd"},
      {"ProgramId", 2345, "GrixProgramId"},
  };
  for (const NameCase &c : cases) {
    // No row expects -1, so a parse that fails without writing shows up in the value check as
    // well.
    int value = -1;
    EXPECT_TRUE(Functions(c.enumeration).parse(c.name, &value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // Neither a name in the wrong case nor an empty one may touch the output.
  int untouched = 77;
  EXPECT_FALSE(Functions("FSAccessType").parse("aceread", &untouched));
  EXPECT_FALSE(Functions("FSAccessType").parse("", &untouched));
  EXPECT_EQ(untouched, 77);
}

TEST(CommonEnums, GeneratedRangeConstants) {
  EXPECT_EQ(fs::ProgramId_MAX, 8001);
  EXPECT_EQ(fs::ProgramId_MIN, 28);
  EXPECT_EQ(fs::AlarmId_MAX, 165);
  EXPECT_EQ(fs::AlarmId_MIN, 2);
  // ARRAYSIZE is the highest number plus one, 31 + 1 = 32, and not the count of members: 4, for
  // example, is a gap. It sizes arrays that are indexed by the value.
  EXPECT_EQ(fs::FileCompressionType_ARRAYSIZE, 32);
  EXPECT_EQ(fs::IPAddress::ReplicaState_MAX, fs::IPAddress::VALID);
}

// No other case here asks for the names of these two enumerations, so the threads may be the first
// to need the table behind them.
TEST(CommonEnums, NameTableIsSafeToBuildFromManyThreads) {
  std::vector<std::thread> threads;
  // The threads count mismatches in an atomic, and the one expectation runs after the joins.
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&wrong] {
      if (fs::VolumeType_Name(fs::ErasureCoded) != "ErasureCoded") ++wrong;
      if (fs::AlarmType_Name(fs::AE_ALARM) != "AE_ALARM") ++wrong;
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tesk
