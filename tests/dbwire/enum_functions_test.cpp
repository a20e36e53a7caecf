// The generated enum functions: validity, canonical names of aliased
// numbers, parsing of aliases, and numbers outside an enum.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "tolvancommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

// One row of the table below. Type-erased callables let enums of different C++ types share a
// single array, so a row costs one line and the test needs one loop. Keep the field order in step
// with ENUM_FNS, which fills is_valid and name by position.
struct EnumCase {
  const char *what;
  // Takes a plain int, because half the point is to ask about numbers that no enumerator has.
  std::function<bool(int)> is_valid;
  std::function<std::string(int)> name;
  int value;
  bool valid;
  // Compared as text with the std::string that the generated name function returns; that function
  // gives an empty string for a number outside the enum.
  const char *expected_name;  // "" for a number that is not a member
};

// Expands to two initialisers separated by a comma, one for is_valid and one for name.
// ENUM_FNS(DBServerProc) pastes the argument into fs::DBServerProc_IsValid and
// fs::DBServerProc_Name. An enum nested in a message needs its flattened name, such as
// TedRequest_Cmd, since a scoped spelling cannot be pasted. The cast may carry a number that is
// not a member, because generated enums have int as their fixed underlying type.
#define ENUM_FNS(E)                                                   \
  [](int v) { return fs::E##_IsValid(v); },                          \
      [](int v) { return fs::E##_Name(static_cast<fs::E>(v)); }

// Rows sit at the edges and in the gaps of each enum. For DBServerProc, 66 and 68 are members but
// 67 between them is not, and 125 is a member while 126 is not. Where a number has several names,
// the row holds the one the name function must print: 29 of DBAccessType prints as
// FamilyUnmaskedReadData, although FamilyAccessTypeEnd parses to 29 as well. When an enum gains a
// number that is listed here as invalid, its row has to change with it.
const EnumCase kEnumCases[] = {
    {"proc 1", ENUM_FNS(DBServerProc), 1, true, "PutProc"},
    {"proc 66", ENUM_FNS(DBServerProc), 66, true, "TableReplicaAddWithCopyProc"},
    {"proc 67", ENUM_FNS(DBServerProc), 67, false, ""},
    {"proc 68", ENUM_FNS(DBServerProc), 68, true, "TableUpstreamAddProc"},
    {"proc 0", ENUM_FNS(DBServerProc), 0, false, ""},
    {"proc 125", ENUM_FNS(DBServerProc), 125, true, "OLTRefreshTabletStatsProc"},
    {"proc 126", ENUM_FNS(DBServerProc), 126, false, ""},
    {"proc -1", ENUM_FNS(DBServerProc), -1, false, ""},
    {"access 1", ENUM_FNS(DBAccessType), 1, true, "TableSchemaAccessTypeStart"},
    {"access 8", ENUM_FNS(DBAccessType), 8, true, "Index"},
    {"access 21", ENUM_FNS(DBAccessType), 21, true, "FamilyAccessTypeStart"},
    {"access 29", ENUM_FNS(DBAccessType), 29, true, "FamilyUnmaskedReadData"},
    {"access 41", ENUM_FNS(DBAccessType), 41, true, "ColumnAccessTypeStart"},
    {"access 46", ENUM_FNS(DBAccessType), 46, true, "ColumnUnmaskedReadData"},
    {"access 9", ENUM_FNS(DBAccessType), 9, false, ""},
    {"mask 1", ENUM_FNS(DdmMaskType), 1, true, "DdmMaskTypeStart"},
    {"mask 7", ENUM_FNS(DdmMaskType), 7, true, "DdmMaskType_tkddm_date"},
    {"mask 8", ENUM_FNS(DdmMaskType), 8, false, ""},
    {"json 17", ENUM_FNS(JsonValueType), 17, true, "TYPE_ARRAY"},
    {"replica 15", ENUM_FNS(ReplicaType), 15, true, "DS_INVALID"},
    {"replica 4", ENUM_FNS(ReplicaType), 4, false, ""},
    {"ted 11", ENUM_FNS(TedRequest_Cmd), 11, true, "ENABLE_ALL"},
    {"ted 6", ENUM_FNS(TedRequest_Cmd), 6, false, ""},
    {"metrics 946080000", ENUM_FNS(TableMetricsInterval), 946080000, true,
     "TMI_VERY_LONG"},
    {"metrics 0", ENUM_FNS(TableMetricsInterval), 0, false, ""},
    {"cdc 0", ENUM_FNS(CDCDataType), 0, false, ""},
    {"state 10", ENUM_FNS(TableReplicaState), 10, true, "REPLICA_STATE_MAX"},
    {"action 3", ENUM_FNS(AccessResponse_Action), 3, true, "APPEND"},
    {"version 2", ENUM_FNS(SIndexInfo_Version), 2, true, "v6dot1"},
    {"cast 11", ENUM_FNS(SIndexInfo_CastType), 11, true, "INTERVAL"},
    {"cast 12", ENUM_FNS(SIndexInfo_CastType), 12, false, ""},
    {"ostra 0", ENUM_FNS(OstraErrorCode), 0, true, "OSTRAErrSuccess"},
    {"ostra 33001", ENUM_FNS(OstraErrorCode), 33001, true, "OSTRAErrStart"},
    {"ostra 33009", ENUM_FNS(OstraErrorCode), 33009, true,
     "OSTRAErrMissingInput"},
    {"ostra 33010", ENUM_FNS(OstraErrorCode), 33010, false, ""},
    {"put action 3", ENUM_FNS(OstraPutAction), 3, false, ""},
    {"put action 0x8000", ENUM_FNS(OstraPutAction), 0x8000, true,
     "MPTByPassGovernance"},
    {"result 40002", ENUM_FNS(OstraResultCode), 40002, true, "ES3Bucket"},
    {"lock mode 2", ENUM_FNS(BucketProps_LockMode), 2, true, "Compliance"},
    {"compare 6", ENUM_FNS(CompareOpProto), 6, true, "NO_OP"},
    {"compare 7", ENUM_FNS(CompareOpProto), 7, false, ""},
    {"mode 3", ENUM_FNS(ComparatorModeProto), 3, false, ""},
    {"mode 5", ENUM_FNS(ComparatorModeProto), 5, true, "CMP_SIZE"},
    {"list op 0", ENUM_FNS(FilterListProto_OperatorProto), 0, false, ""},
    {"list op 2", ENUM_FNS(FilterListProto_OperatorProto), 2, true,
     "MUST_PASS_ONE"},
    {"bitwise 3", ENUM_FNS(BitComparatorProto_BitwiseOpProto), 3, true, "XOR"},
    {"array op 3", ENUM_FNS(ArrayElementFilterProto_OpTypeProto), 3, true,
     "MUST_PASS_ALL_SAME_ELEMENT"},
    {"timestamp 0", ENUM_FNS(TolvanTimestampType), 0, false, ""},
    {"compaction 2", ENUM_FNS(CompactionConfig), 2, true,
     "CompactionForceEnable"},
    {"stream proc 101", ENUM_FNS(TolvanServerProc), 101, true, "TolvanInfoProc"},
    {"stream proc 9", ENUM_FNS(TolvanServerProc), 9, false, ""},
    {"info cmd 1", ENUM_FNS(TolvanInfoRequest_Cmd), 1, true,
     "PARTITION_COUNTERS"},
    {"info cmd 0", ENUM_FNS(TolvanInfoRequest_Cmd), 0, false, ""},
    {"join 14", ENUM_FNS(JoinStatusCode), 14, true,
     "INCONSISTENT_GROUP_PROTOCOL"},
    {"join 15", ENUM_FNS(JoinStatusCode), 15, false, ""},
};

// Validity and name are checked separately, as the two functions are generated separately and
// could disagree. Failures do not stop the loop, so one run reports every bad row, each marked
// with its label.
TEST(EnumFunctions, ValidityAndCanonicalNames) {
  for (const auto &c : kEnumCases) {
    EXPECT_EQ(c.is_valid(c.value), c.valid) << c.what;
    EXPECT_EQ(c.name(c.value), c.expected_name) << c.what;
  }
}

// Parsing is the wider direction: several names may lead to one number, while printing gives back
// just one. Both ForcePack and TableSchemaAccessTypeStart parse to 1, which prints as
// TableSchemaAccessTypeStart.
TEST(EnumFunctions, ParseAcceptsAliasesExactlyAndLeavesOutputOnFailure) {
  struct ParseCase {
    const char *text;
    // Hides the enum type behind an int, so the three parsers below fit one table.
    std::function<bool(const std::string &, int *)> parse;
    bool ok;
    int value;
  };
  // The generated parser wants a pointer to its own enum type, so the adapter works on a typed
  // local and copies it back. The copy happens on failure too, which is how the test can see
  // whether a failed parse touched the output.
  auto access = [](const std::string &s, int *out) {
    // Seeded from the caller's value. Without this a failed parse would copy back an indeterminate
    // value instead of the caller's 0.
    fs::DBAccessType v = static_cast<fs::DBAccessType>(*out);
    bool ok = fs::DBAccessType_Parse(s, &v);
    *out = v;
    return ok;
  };
  auto mask = [](const std::string &s, int *out) {
    fs::DdmMaskType v = static_cast<fs::DdmMaskType>(*out);
    bool ok = fs::DdmMaskType_Parse(s, &v);
    *out = v;
    return ok;
  };
  auto ostra = [](const std::string &s, int *out) {
    fs::OstraErrorCode v = static_cast<fs::OstraErrorCode>(*out);
    bool ok = fs::OstraErrorCode_Parse(s, &v);
    *out = v;
    return ok;
  };
  // Names must match in full, so a change of case ("forcepack") or a trailing space ("ForcePack ")
  // is refused. The failing OstraErrorCode row expects 0, which is also the number of
  // OSTRAErrSuccess; there only the returned flag tells failure from success.
  const ParseCase cases[] = {
      {"ForcePack", access, true, 1},
      {"TableSchemaAccessTypeStart", access, true, 1},
      {"FamilyAccessTypeEnd", access, true, 29},
      {"ColumnWriteData", access, true, 41},
      {"forcepack", access, false, 0},
      {"ForcePack ", access, false, 0},
      {"DdmMaskTypeEnd", mask, true, 7},
      {"DdmMaskType_tkddm_redact", mask, true, 1},
      {"OSTRAErrRowNotFound", ostra, true, 33001},
      {"OSTRAErrEnd", ostra, true, 33009},
      {"OSTRAErrNone", ostra, false, 0},
  };
  for (const auto &c : cases) {
    int value = 0;  // the untouched output reads 0
    EXPECT_EQ(c.parse(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace tesk
