/*
 * Test cases enter themselves in a fixed table before main starts. main runs them in table order,
 * counts a case as failed if Fail was called during it, and returns 0 only when none failed.
 */
#include "runner.h"

namespace win32test {
namespace {

struct Case {
  const char *name;
  TestFn fn;
};
Case cases[256];
// Constant initialisation sets this to 0 before any registration in another source file runs, so
// the order in which those files start up does not matter.
int case_count = 0;
int failures_in_case = 0;

}  // namespace

int Register(const char *name, TestFn fn) {
  // The table takes 256 cases; a later one is not stored and so is neither run nor counted.
  if (case_count < 256) cases[case_count++] = {name, fn};
  return case_count;
}

void Fail(const char *file, int line, const char *what) {
  printf("%s:%d: check failed: %s\n", file, line, what);
  ++failures_in_case;
}

}  // namespace win32test

int main() {
  using namespace win32test;
  int failed = 0;
  for (int i = 0; i < case_count; ++i) {
    failures_in_case = 0;
    cases[i].fn();
    printf("[%s] %s\n", failures_in_case == 0 ? "  OK  " : "FAILED", cases[i].name);
    if (failures_in_case != 0) ++failed;
  }
  printf("%d of %d test cases passed\n", case_count - failed, case_count);
  fflush(stdout);
  return failed == 0 ? 0 : 1;
}
