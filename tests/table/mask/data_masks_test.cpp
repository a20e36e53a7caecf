// The built-in data masks: the table and its look-ups, the string masks
// on the edge lengths, the hash against sha256sum, dates against Python's
// datetime (and the every-fourth-year rule beyond 2100-02-28), and
// timestamps whose year start goes through the host's time zone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "table/mask/client_data_masks.h"
#include "table/mask/data_masks.h"

namespace tesk {
namespace {

// Runs the command through the shell and returns its standard output. A failed start gives an
// empty string and the exit status is dropped, so callers have to check how much output they got
// before they trust a comparison.
std::string RunCommand(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Masks `input` as a String through the named mask with an output buffer
// of `capacity` bytes: the result code and the written bytes.
int MaskString(const char *mask, const std::string &input, uint32_t capacity, std::string *out,
               uint32_t *length = nullptr) {
  // The -100 for an unknown mask differs from the codes the tests expect of a mask (0, 22, 28 and
  // -1), so a misspelt name cannot pass for a mask's answer.
  const DataMaskInfo *info = nullptr;
  if (DataMaskLookupByName(mask, &info) != 0) return -100;
  DataMaskValue in;
  in.slot.bytes = const_cast<char *>(input.data());
  in.length = static_cast<uint32_t>(input.size());
  // The spare byte keeps data() from being null at capacity 0. A null output pointer has a meaning
  // of its own: it asks for the length alone.
  std::vector<char> buffer(capacity + 1, '?');
  DataMaskValue value;
  value.slot.bytes = buffer.data();
  // The length works both ways: the capacity going in, the result's length coming out. It is
  // handed to the caller after a failure too, whereas out is written on success only.
  value.length = capacity;
  const int result = info->mask(kMaskTypeString, &in, &value);
  if (length != nullptr) *length = value.length;
  if (result == 0) out->assign(buffer.data(), value.length);
  return result;
}

TEST(DataMasksTest, TheTableAndItsLookUps) {
  const DataMaskInfo *table = nullptr;
  int count = 0;
  ASSERT_EQ(GetAllDataMasks(nullptr, &table, &count), 0);
  ASSERT_EQ(count, 7);
  const char *names[] = {"tkddm_redact", "tkddm_last4", "tkddm_first4", "tkddm_first6last4",
                         "tkddm_email", "tkddm_hash", "tkddm_date"};
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(table[i].id, i + 1);
    EXPECT_STREQ(table[i].name, names[i]);
    const DataMaskInfo *byName = nullptr;
    ASSERT_EQ(GetDataMask(nullptr, names[i], &byName), 0);
    // The look-up returns the table's own entry and not a copy, so the pointers can be compared.
    EXPECT_EQ(byName, &table[i]);
    // This name is allocated for the caller, who has to free it.
    char *name = GetDataMaskNameFromId(nullptr, i + 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, names[i]);
    free(name);
    EXPECT_TRUE(IsBuiltinDataMaskName(names[i]));
    EXPECT_TRUE(IsBuiltinDataMaskId(i + 1));
  }
  const DataMaskInfo *none = nullptr;
  // Names must match in case and in full length; a prefix such as "tkddm_has" finds nothing.
  EXPECT_EQ(DataMaskLookupByName("TKDDM_HASH", &none), -1);
  EXPECT_EQ(DataMaskLookupByName("tkddm_has", &none), -1);
  EXPECT_EQ(DataMaskLookupById(0, &none), -1);
  for (int64_t id : {0, 8, -1}) EXPECT_EQ(DataMaskNameFromId(id), nullptr) << id;
  // Applicable types by name.
  auto types = [&](int index) {
    std::string list;
    for (int t = 0; t < kMaskValueTypes; ++t) {
      if (table[index].appliesTo[t]) list += std::string(DataMaskValueTypeName(t)) + ",";
    }
    return list;
  };
  EXPECT_EQ(types(0),
            "Boolean,String,Byte,Short,Int,Long,Float,Double,Date,Time,Timestamp,Binary,Array,");
  EXPECT_EQ(types(4), "String,Array,");
  EXPECT_EQ(types(6), "Date,Timestamp,Array,");
}

TEST(DataMasksTest, StringMasksOnTheirEdgeLengths) {
  // Redact turns letters into x, digits into 0 and the hyphen into *, but keeps the space. The
  // masks that show some characters do so only when something stays hidden: last4 hides all of
  // "abcd" and turns "abcde" into "*bcde", and first6last4 needs more than ten characters.
  struct Case {
    const char *mask;
    std::string input;
    // The e-mail mask works on the parts around the @. In "jonathan.q" it keeps "jo" and ".q" and
    // hides the six between; "example" keeps its first letter, and ".org" stays. Parts too short
    // for that are hidden whole: "abcd" gives "****" and the host "b" gives "*".
    const char *output;
  } cases[] = {
      {"tkddm_redact", std::string("Ab1-c 9"), "xx0*x 0"},
      {"tkddm_last4", "abcd", "****"},
      {"tkddm_last4", "abcde", "*bcde"},
      {"tkddm_first4", "abcd", "****"},
      {"tkddm_first4", "abcde", "abcd*"},
      {"tkddm_first6last4", "0123456789", "**********"},
      {"tkddm_first6last4", "0123456789A", "012345*789A"},
      {"tkddm_email", "a@b.c", "*@*.c"},
      {"tkddm_email", "jonathan.q@example.org", "jo******.q@e******.org"},
      {"tkddm_email", "abcd@ex.com", "****@e*.com"},
      // Badly formed: the whole replacement address, all 18 bytes.
      {"tkddm_email", "no-at-sign", "x*user@example.com"},
      {"tkddm_email", "user@nodot", "x*user@example.com"},
      {"tkddm_email", "user@.com", "x*user@example.com"},
      {"tkddm_email", "user@host.", "x*user@example.com"},
      {"tkddm_email", "", "x*user@example.com"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " of '" + c.input + "'");
    std::string out;
    ASSERT_EQ(MaskString(c.mask, c.input, 64, &out), 0);
    EXPECT_EQ(out, c.output);
  }
}

TEST(DataMasksTest, OutputBuffersThatAreTooSmallOrAbsent) {
  struct Case {
    const char *mask;
    std::string input;
    uint32_t capacity;
    int result;
    uint32_t length;  // the output length afterwards
  } cases[] = {
      {"tkddm_email", "a@b.c", 3, 28, 5},
      {"tkddm_email", "bad", 17, 28, 18},
      {"tkddm_hash", "x", 63, 28, 63},
      {"tkddm_last4", "abcdef", 5, 28, 5},
      {"tkddm_redact", "abc", 2, 28, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " of '" + c.input + "'");
    std::string out;
    uint32_t length = 0;
    EXPECT_EQ(MaskString(c.mask, c.input, c.capacity, &out, &length), c.result);
    EXPECT_EQ(length, c.length);
  }
  // No output buffer: only the length.
  struct Needed {
    const char *mask;
    std::string input;
    uint32_t length;
  } needed[] = {{"tkddm_hash", "abc", 64}, {"tkddm_email", "x", 18}, {"tkddm_first4", "abcdef", 6}};
  for (const Needed &n : needed) {
    const DataMaskInfo *info = nullptr;
    ASSERT_EQ(DataMaskLookupByName(n.mask, &info), 0);
    DataMaskValue in;
    in.slot.bytes = const_cast<char *>(n.input.data());
    in.length = static_cast<uint32_t>(n.input.size());
    DataMaskValue out;
    out.slot.bytes = nullptr;
    EXPECT_EQ(info->mask(kMaskTypeString, &in, &out), 0) << n.mask;
    EXPECT_EQ(out.length, n.length) << n.mask;
    // No input value at all.
    EXPECT_EQ(info->mask(kMaskTypeString, nullptr, &out), 22) << n.mask;
    // A type the mask does not handle.
    EXPECT_EQ(info->mask(kMaskTypeDocument, &in, &out), -1) << n.mask;
  }
}

TEST(DataMasksTest, RedactZeroesScalarsAndBinary) {
  const int scalars[] = {kMaskTypeBoolean, kMaskTypeByte, kMaskTypeShort, kMaskTypeInt,
                         kMaskTypeFloat,   kMaskTypeLong, kMaskTypeDouble, kMaskTypeDate,
                         kMaskTypeTime,    kMaskTypeTimestamp};
  for (int type : scalars) {
    DataMaskValue in, out;
    // Sets every bit of the eight-byte slot. Comparing the whole slot with 0 afterwards shows that
    // even a one-byte type has all eight bytes cleared.
    in.slot.b8 = -1;
    out.slot.b8 = -1;
    ASSERT_EQ(DataMaskRedact(type, &in, &out), 0) << type;
    EXPECT_EQ(out.slot.b8, 0) << type;
  }
  // These types are refused when passed directly, kMaskTypeArray among them, although the table
  // lists Array for this mask.
  for (int type : {kMaskTypeNull, kMaskTypeDecimal, kMaskTypeInterval, kMaskTypeDocument,
                   kMaskTypeArray, kMaskTypeEnd}) {
    DataMaskValue in, out;
    EXPECT_EQ(DataMaskRedact(type, &in, &out), -1) << type;
  }
  // The literal is split because a hex escape takes in every hex digit that follows; joined,
  // "\xffa1" would be read as a single escape.
  const std::string binary("\x01\xff" "a1", 4);
  DataMaskValue in;
  in.slot.bytes = const_cast<char *>(binary.data());
  in.length = 4;
  char buffer[4] = {1, 1, 1, 1};
  DataMaskValue out;
  out.slot.bytes = buffer;
  out.length = 4;
  ASSERT_EQ(DataMaskRedact(kMaskTypeBinary, &in, &out), 0);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST(DataMasksTest, HashIsTheUpperCaseSha256OfTheBytes) {
  // The third input is given an explicit length, as it starts with a zero byte and would otherwise
  // be empty.
  const std::string inputs[] = {"", "abc", "4111111111111111", std::string("\0\x01\xfe", 3),
                                std::string(1000, 'z')};
  const std::string file = testing::ScratchPattern("mask") + "-hash";
  for (const std::string &input : inputs) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before sha256sum reads it.
    std::ofstream(file, std::ios::binary) << input;
    // sha256sum prints 64 lower-case digits followed by the file name. The size check below stops
    // the test if the command gave no output.
    std::string expected = RunCommand("sha256sum '" + file + "'").substr(0, 64);
    for (char &c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(expected.size(), 64u);
    std::string out;
    ASSERT_EQ(MaskString("tkddm_hash", input, 64, &out), 0);
    EXPECT_EQ(out, expected) << input.size() << " bytes";
  }
  unlink(file.c_str());
}

int64_t MaskDate(int type, int64_t value) {
  DataMaskValue in, out;
  in.slot.b8 = value;
  // A value no test expects, so a mask that reports success without writing its result is noticed.
  out.slot.b8 = -12345;
  // EXPECT and not ASSERT, since gtest's fatal checks cannot be used in a function that returns a
  // value.
  EXPECT_EQ(DataMaskDate(type, &in, &out), 0) << value;
  return out.slot.b8;
}

TEST(DataMasksTest, DatesBecomeJanuaryFirstOfTheirYearAsPythonSays) {
  // Every day from 1970-01-02 to 2100-02-28: the day number of January 1
  // of its year.
  const std::string text = RunCommand(
      "python3 -c \"import datetime as d\n"
      "e=d.date(1970,1,1)\n"
      "n=(d.date(2100,2,28)-e).days\n"
      "for i in range(1,n+1):\n"
      "  print((d.date((e+d.timedelta(days=i)).year,1,1)-e).days)\"");
  std::istringstream lines(text);
  int64_t day = 0, expected = 0, wrong = 0, seen = 0;
  while (lines >> expected) {
    ++day;
    ++seen;
    // The counter rises on mismatches only, and just the first five are reported, so a wrong rule
    // does not flood the log with thousands of lines.
    if (MaskDate(kMaskTypeDate, day) != expected && wrong++ < 5) {
      ADD_FAILURE() << "day " << day << " gave " << MaskDate(kMaskTypeDate, day) << " not "
                    << expected;
    }
  }
  // Without Python the loop would run zero times and find nothing wrong; this check makes that a
  // failure.
  EXPECT_GT(seen, 47000);
  // Later dates: every fourth year has 366 days, 2100 included.
  const int64_t jan1of2100 = 47482, jan1of2101 = jan1of2100 + 366;
  struct Case {
    int64_t day;
    int64_t result;
  } cases[] = {{0, 0},
               {-5, 0},
               {jan1of2100 + 59, jan1of2100},  // 2100-03-01 under the rule
               {jan1of2101 - 1, jan1of2100},
               {jan1of2101, jan1of2101},
               {jan1of2101 + 364, jan1of2101},
               {jan1of2101 + 365, jan1of2101 + 365}};
  // Day 0 and earlier days give 0. 2101 has 365 days, so 47848 + 364 still belongs to it and 47848
  // + 365 starts the next year.
  for (const Case &c : cases) EXPECT_EQ(MaskDate(kMaskTypeDate, c.day), c.result) << c.day;
}

// Sets TZ for the life of the object and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char *zone) {
    // The old value is copied into old_ before setenv runs, because the pointer from getenv may
    // not survive the change.
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      // An unset TZ and an empty one mean different things to the C library, so a variable that
      // was absent is removed again and not set to "". Nested scopes unwind in reverse order, each
      // putting back what it found.
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The shifted time is read in the host's zone and its year's start written
// back there as 16:00 of December 31 before: Python's time module, which
// works through the same zone rules, says what each zone gives.
TEST(DataMasksTest, TimestampsTakeTheYearStartThroughTheHostsZone) {
  const int64_t times[] = {0,
                           1000,
                           1577808000000,  // 2019-12-31 16:00 UTC: 2020 at UTC+8
                           1577807999999,  // one ms before
                           1577836800000,  // 2020-01-01 00:00 UTC
                           1577836799999,
                           1700000000123,
                           951782400000,  // 2000-02-29
                           -28800000};    // exactly the shift before 1970
  const char *zones[] = {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Chatham"};
  std::string program = "import os,time\nfor z in [";
  for (const char *zone : zones) program += std::string("\"") + zone + "\",";
  program += "]:\n  os.environ[\"TZ\"]=z\n  time.tzset()\n  for ms in [";
  for (int64_t t : times) program += std::to_string(t) + ",";
  // Python's // rounds down, so the seconds are computed from the absolute value and given their
  // sign back, which rounds towards zero as C++ does. 28800 seconds are the eight hours of the
  // shift. Day 0 of January is normalised by mktime to December 31 of the year before.
  program +=
      "]:\n"
      "    s=abs(ms)//1000*(1 if ms>=0 else -1)+28800\n"
      "    y=time.localtime(s).tm_year\n"
      "    print(int(time.mktime((y,1,0,16,0,0,0,0,0)))*1000)\n";
  // The program stands between single quotes for the shell, so it must use double quotes only.
  std::istringstream lines(RunCommand("python3 -c '" + program + "'"));
  std::vector<int64_t> expected;
  for (int64_t v = 0; lines >> v;) expected.push_back(v);
  const size_t count = sizeof(times) / sizeof(times[0]);
  // Nine times in four zones, 36 lines. The zones form the outer loop in Python, which is why the
  // expected value is found at z * count + i.
  ASSERT_EQ(expected.size(), count * (sizeof(zones) / sizeof(zones[0])));
  for (size_t z = 0; z < sizeof(zones) / sizeof(zones[0]); ++z) {
    ZoneScope scope(zones[z]);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(MaskDate(kMaskTypeTimestamp, times[i]), expected[z * count + i])
          << zones[z] << " at " << times[i];
    }
  }
  {
    // On a UTC host the start is midnight at UTC+8; on a Pacific host it is
    // midnight UTC.
    ZoneScope utc("UTC");
    // This moment plus eight hours is exactly 2020-01-01 00:00 UTC, so it maps to itself. One
    // millisecond less falls in 2019, and the result drops a whole year to 2018-12-31 16:00 UTC.
    EXPECT_EQ(MaskDate(kMaskTypeTimestamp, 1577808000000), 1577808000000);
    EXPECT_EQ(MaskDate(kMaskTypeTimestamp, 1577807999999), 1546272000000);
    ZoneScope pacific("America/Los_Angeles");
    // With the shift this is 08:00 UTC, midnight of January 1, 2020 in Los Angeles. 16:00 there on
    // the day before is 00:00 UTC, so the value again maps to itself.
    EXPECT_EQ(MaskDate(kMaskTypeTimestamp, 1577836800000), 1577836800000);
    EXPECT_EQ(MaskDate(kMaskTypeTimestamp, 1577836799999), 1546300800000);
  }
  // Before the shift's epoch: 0. Other types are not handled.
  EXPECT_EQ(MaskDate(kMaskTypeTimestamp, -28801000), 0);
  DataMaskValue in, out;
  EXPECT_EQ(DataMaskDate(kMaskTypeString, &in, &out), -1);
}

}  // namespace
}  // namespace tesk
