// A small self-contained test runner for the Win32 lane: every test case
// runs in one process (each Wine process takes seconds to start).
#pragma once

#include <stdio.h>
#include <string.h>

namespace win32test {

using TestFn = void (*)();
// The returned count has no meaning to the caller; it exists so that a call can initialise a
// static variable and thereby run before main.
int Register(const char *name, TestFn fn);
// Notes the failure and returns, so the case goes on after a failed check. Code that follows a
// CHECK must cope with the condition being false.
void Fail(const char *file, int line, const char *what);

}  // namespace win32test

// The forward declaration lets the initialiser of the _registered variable take the function's
// address before the body is seen. The macro ends with the function's header, so the braces
// written after it become the body.
#define TEST_CASE(name)                                                    \
  static void name();                                                      \
  static const int name##_registered = win32test::Register(#name, name);   \
  static void name()

// The do/while (0) wrapper makes the check a single statement, so it can stand under an if without
// braces.
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) win32test::Fail(__FILE__, __LINE__, #cond);               \
  } while (0)

// Each argument is evaluated once and converted to long long, so signed, unsigned and enumeration
// values can be mixed. The conversion also means that -1 and UINT64_MAX compare as equal.
#define CHECK_EQ(a, b)                                                     \
  do {                                                                     \
    long long check_a = (long long)(a), check_b = (long long)(b);          \
    if (check_a != check_b) {                                              \
      char what[512];                                                      \
      snprintf(what, sizeof(what), "%s == %s (%lld vs %lld)", #a, #b,      \
               check_a, check_b);                                          \
      win32test::Fail(__FILE__, __LINE__, what);                           \
    }                                                                      \
  } while (0)

// A null on either side fails the check, even when both are null, so strcmp is never called with
// one.
#define CHECK_STREQ(a, b)                                                  \
  do {                                                                     \
    const char *check_a = (a), *check_b = (b);                             \
    if (check_a == nullptr || check_b == nullptr ||                        \
        strcmp(check_a, check_b) != 0) {                                   \
      char what[512];                                                      \
      snprintf(what, sizeof(what), "%s == %s (\"%s\" vs \"%s\")", #a, #b,  \
               check_a ? check_a : "(null)", check_b ? check_b : "(null)"); \
      win32test::Fail(__FILE__, __LINE__, what);                           \
    }                                                                      \
  } while (0)
