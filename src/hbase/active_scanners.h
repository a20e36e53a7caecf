// The table scanners whose fetch is in flight, one list per DB async work
// thread (the thread on slot s keeps list s - kFirstDbAsyncWorkCpu): what
// each scanner thread is waiting on, for tracing and for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

class Scanner;

// Both are no-ops for a slot outside the DB async work threads.
void AddActiveScanner(int32_t slot, Scanner *scanner);
void RemoveActiveScanner(int32_t slot, Scanner *scanner);
// How many fetches are in flight from `slot`'s thread.
size_t ActiveScannerCount(int32_t slot);

}  // namespace tesk
