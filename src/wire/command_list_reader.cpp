/*
 * Three reply types go through one template: a partial parse that tolerates missing required
 * fields, a pass that moves each incomplete command into the reply's unknown fields, and a final
 * check of what remains. The public functions differ only in the reply type and in the field
 * number under which such a command is kept.
 */
#include "wire/command_list_reader.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <string>

namespace tesk {
namespace {

// Appends `bytes` to `unknown` as a length-delimited field `number`.
void AppendUnknownField(int number, const std::string &bytes, std::string *unknown) {
  // Both streams flush when they are destroyed, the coded one first, so `unknown` is complete only
  // once this function returns.
  google::protobuf::io::StringOutputStream raw(unknown);
  google::protobuf::io::CodedOutputStream out(&raw);
  out.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
      number, google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
  out.WriteVarint32(static_cast<uint32_t>(bytes.size()));
  out.WriteString(bytes);
}

template <typename Reply>
bool ParseSettingAsideUnknownCommands(const void *data, size_t size, int commandsField,
                                      Reply *reply) {
  // The parser takes an int length, so a larger size is refused before the cast.
  if (size > static_cast<size_t>(INT32_MAX) ||
      !reply->ParsePartialFromArray(data, static_cast<int>(size))) {
    return false;
  }
  auto *commands = reply->mutable_commands();
  int kept = 0;
  for (int i = 0; i < commands->size(); ++i) {
    const fs::grix::FileServerCommand &command = commands->Get(i);
    if (command.IsInitialized()) {
      // Kept commands move to the front in their order. For A, X, B with X incomplete, X is
      // serialised, B swaps places with X, `kept` ends at 2 and the tail holding X is deleted.
      if (kept != i) commands->SwapElements(kept, i);
      ++kept;
    } else {
      AppendUnknownField(commandsField, command.SerializePartialAsString(),
                         reply->mutable_unknown_fields());
    }
  }
  commands->DeleteSubrange(kept, commands->size() - kept);
  // The removed commands no longer count here, but a required field missing elsewhere still makes
  // the result false, with `reply` already filled in part.
  return reply->IsInitialized();
}

}  // namespace

bool ParseRegisterReply(const void *data, size_t size,
                        fs::grix::FileServerRegisterResponse *reply) {
  return ParseSettingAsideUnknownCommands(
      data, size, fs::grix::FileServerRegisterResponse::kCommandsFieldNumber, reply);
}

bool ParseHeartbeatReply(const void *data, size_t size,
                         fs::grix::FileServerHeartbeatResponse *reply) {
  return ParseSettingAsideUnknownCommands(
      data, size, fs::grix::FileServerHeartbeatResponse::kCommandsFieldNumber, reply);
}

bool ParseInstanceHeartbeatReply(const void *data, size_t size,
                                 fs::grix::InstanceHeartbeatResponse *reply) {
  return ParseSettingAsideUnknownCommands(
      data, size, fs::grix::InstanceHeartbeatResponse::kCommandsFieldNumber, reply);
}

}  // namespace tesk
