// How the RPC header names a call and when a receiver accepts one.
#pragma once

#include <cstdint>

#include "rpcheader.pb.h"

namespace tesk {

constexpr uint32_t kRpcHeaderVersion = 1;
// A caller asks for a call without time-out by setting this bit in the
// procedure number; it never reaches the wire in `progproc`.
constexpr uint32_t kNoTimeoutProcBit = 0x8000;

// Program in the high 16 bits, procedure in the low 16 bits.
constexpr uint32_t MakeProgProc(uint32_t program, uint32_t procedure) {
  return (program << 16) | (procedure & 0xFFFF);
}
constexpr uint32_t ProgramOf(uint32_t progproc) { return progproc >> 16; }
constexpr uint32_t ProcedureOf(uint32_t progproc) { return progproc & 0xFFFF; }

// Sets `progproc` from a caller's program and procedure; a procedure with
// kNoTimeoutProcBit sets `notimeout` and is written without the bit.
void SetHeaderCall(fs::RpcHeader *header, uint32_t program, uint32_t procedure);

// A receiver accepts a header only when fields 1 to 6 are present and the
// version is 1.
bool IsAcceptableRpcHeader(const fs::RpcHeader &header);

}  // namespace tesk
