// The program's line logger: the line's layout against glibc's own
// strftime and snprintf, the level words, the refused level's line, and
// the cut of an over-long message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tesk/hbase.h"

namespace {

// The lines written while `body` runs, with the logger's stream pointed at
// a temporary file (and back at the standard error stream afterwards).
template <typename Body>
std::string Captured(Body body) {
  FILE *file = tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(hb_log_set_stream(file), 0);
  body();
  fflush(file);
  rewind(file);
  std::string text;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  EXPECT_EQ(hb_log_set_stream(stderr), 0);
  fclose(file);
  return text;
}

// Splits "date time,ms rest\n": the stamp must parse as the local time
// glibc writes; the rest is returned.
std::string AfterStamp(const std::string &line) {
  struct tm parsed = {};
  const char *end = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &parsed);
  EXPECT_NE(end, nullptr) << line;
  if (end == nullptr) return "";
  char again[64];
  strftime(again, sizeof again, "%Y-%m-%d %H:%M:%S", &parsed);
  EXPECT_EQ(line.compare(0, 19, again), 0) << line;
  std::string rest(end);
  EXPECT_EQ(rest[0], ',');
  EXPECT_EQ(rest.find_first_not_of("0123456789", 1), 4u) << rest;  // three digits
  return rest.substr(5);
}

std::string Expected(const char *word, const char *file, const char *function, int line,
                     const char *text) {
  char out[512];
  snprintf(out, sizeof out, "%s %d@%s(%s#%d): %s\n", word, static_cast<int>(getpid()), file,
           function, line, text);
  return out;
}

TEST(HbLogTest, LinesAndLevelWords) {
  const struct {
    int32_t level;
    const char *word;
  } cases[] = {{1, "FATAL"}, {2, "ERROR"}, {3, "WARN "}, {4, "INFO "},
               {5, "DEBUG"}, {6, "TRACE"}, {0, "?????"}, {9, "?????"}};
  for (const auto &c : cases) {
    const std::string line =
        Captured([&] { EXPECT_EQ(hb_log_message(c.level, 42, "f.c", "fn", "hello"), 0); });
    EXPECT_EQ(AfterStamp(line), Expected(c.word, "f.c", "fn", 42, "hello")) << c.level;
  }
}

TEST(HbLogTest, InvalidLevelIsLoggedAndIgnored) {
  hb_log_set_level(5);
  const std::string line = Captured([] { hb_log_set_level(7); });
  EXPECT_EQ(AfterStamp(line),
            Expected("ERROR", "log", "hb_log_set_level", 229, "Invalid log level: 7"));
  EXPECT_EQ(hb_log_get_level(), 5);
  hb_log_set_level(0);
  EXPECT_EQ(hb_log_get_level(), 0);
  hb_log_set_level(4);
}

TEST(HbLogTest, LongMessagesAreCutWithTheirLength) {
  const std::string long5000(5000, 'x');
  const std::string message = hb_format_log_message("%s", long5000.c_str());
  EXPECT_EQ(message, std::string(4085, 'x') + "...(00914)");
  EXPECT_STREQ(hb_format_log_message("%d-%s", 7, "a"), "7-a");
  const std::string exact(4095, 'y');
  EXPECT_EQ(std::string(hb_format_log_message("%s", exact.c_str())), exact);
}

}  // namespace
