// Time, sleeping, UUIDs and the interface list of the Win32 layer.
#include <string.h>
#include <time.h>

#include "platform/posix.h"
#include "platform/uuid.h"
#include "platform/zone_time.h"
#include "runner.h"

TEST_CASE(GettimeofdayAgreesWithTheRuntimeClock) {
  struct timeval tv;
  struct timezone tz;
  // The two time() calls bracket the reading, so a second that turns over during the case cannot
  // make the check fail.
  time_t before = time(nullptr);
  CHECK_EQ(gettimeofday(&tv, &tz), 0);
  time_t after = time(nullptr);
  CHECK(tv.tv_sec >= before && tv.tv_sec <= after);
  CHECK(tv.tv_usec >= 0 && tv.tv_usec < 1000000);
  // tz_minuteswest is positive west of Greenwich, so a zone at UTC+14 gives -840 and one at UTC-12
  // gives 720.
  CHECK(tz.tz_minuteswest >= -14 * 60 && tz.tz_minuteswest <= 12 * 60);
  CHECK_EQ(gettimeofday(&tv, nullptr), 0);
}

TEST_CASE(UsleepBelowOneMillisecondOnlyYields) {
  CHECK_EQ(usleep(999), 0);
  CHECK_EQ(usleep(1500), 0);
  CHECK_EQ(sched_yield(), 0);
}

TEST_CASE(LocalAndUtcTimeConversions) {
  time_t t = 951782400;  // 2000-02-29 00:00:00 UTC
  struct tm utc;
  CHECK(tesk::LocalTimeInZone("UTC", &t, &utc) == &utc);
  // tm_year counts from 1900 and tm_mon from 0, so February 2000 reads as 100 and 1.
  CHECK_EQ(utc.tm_year, 100);
  CHECK_EQ(utc.tm_mon, 1);
  CHECK_EQ(utc.tm_mday, 29);
  CHECK_EQ(tesk::MakeTimeInZone("UTC", &utc), t);
  struct tm local;
  memset(&local, 0x5A, sizeof(local));
  CHECK(localtime_r(&t, &local) == &local);
  CHECK(local.tm_year == 100 || local.tm_year == 99);
  time_t before_1970 = -86400;
  struct tm untouched;
  // The fill gives the struct known bytes, so comparing it with the copy shows that a refused time
  // leaves the caller's struct unwritten.
  memset(&untouched, 0x5A, sizeof(untouched));
  struct tm copy = untouched;
  CHECK(localtime_r(&before_1970, &untouched) == nullptr);
  CHECK(memcmp(&copy, &untouched, sizeof(copy)) == 0);
}

TEST_CASE(UuidTextAndRandomIds) {
  char text[tesk::kUuidStringBufferSize];
  tesk::GenerateUuidString(text);
  CHECK_EQ(strlen(text), 36);
  for (int i = 0; i < 36; ++i) {
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12; the
    // digits between them must be upper case.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    CHECK(dash ? text[i] == '-' : strchr("0123456789ABCDEF", text[i]) != nullptr);
  }
  CHECK(tesk::GenerateRandomId64() != tesk::GenerateRandomId64());
}

TEST_CASE(InterfaceListHoldsIpv4Addresses) {
  struct ifaddrs *list = nullptr;
  CHECK_EQ(getifaddrs(&list), 0);
  for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    CHECK(i->ifa_addr != nullptr);
    CHECK_EQ(i->ifa_addr->sa_family, AF_INET);
    CHECK(i->ifa_name == nullptr);
  }
  freeifaddrs(list);
}
