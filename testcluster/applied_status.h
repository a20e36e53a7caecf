// Answers that follow a request carried out: per switchboard, program and
// procedure, a queue of statuses for the next requests, each request served
// in full and then answered with the status (as kStatus answers), the way
// a reply that was lost is answered again by a retry. The switchboard logs
// the request as usual; served programs consult this queue when the
// switchboard lets a request through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testcluster/switchboard.h"

namespace tesk {
namespace testcluster {

void ScriptAppliedStatus(const Switchboard *board, int32_t program, uint16_t procedure,
                         int32_t status, size_t count);
// The next queued status of (program, procedure), taken: false when none.
bool TakeAppliedStatus(const Switchboard *board, int32_t program, uint16_t procedure,
                       int32_t *status);
// Drops everything queued for `board` (its cluster goes).
void ForgetAppliedStatus(const Switchboard *board);

}  // namespace testcluster
}  // namespace tesk
