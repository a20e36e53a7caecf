// What a buffered row's completion heard: how often it ran and the last
// error it was given.
#ifndef TESK_TESTS_TABLE_PUT_HEARD_ROW_H_
#define TESK_TESTS_TABLE_PUT_HEARD_ROW_H_

#include <atomic>

namespace tesk {
namespace testing_table {

struct Heard {
  std::atomic<int> calls{0};
  std::atomic<int> error{-1};
};

// A row completion whose context is a `Heard`.
inline void HearRow(void *context, int error) {
  auto *heard = static_cast<Heard *>(context);
  heard->error.store(error);
  heard->calls.fetch_add(1);
}

}  // namespace testing_table
}  // namespace tesk

#endif  // TESK_TESTS_TABLE_PUT_HEARD_ROW_H_
