// The trace lines of the frames this side builds: what went into a frame,
// and why one could not be built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/frame/frame_encoder.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

struct BuiltFrame {
  RpcLogTarget target;
  const char *peer = "";  // the binding's current server
  uint32_t program = 0;
  uint32_t procedure = 0;
  uint32_t call_id = 0;
  uint64_t seq_no = 0;
  bool secure = false;
  uint32_t header_flags = 0;
  // The message as given: its serialised size, whether it is one data
  // buffer in the message position, whether it did not serialise at all.
  size_t message_size = 0;
  bool message_is_buffer = false;
  bool message_unserializable = false;
  // EncodeFrame's result and report.
  int error = 0;
  FrameReport report;
};

void LogBuiltFrame(const BuiltFrame &frame);

}  // namespace tesk
