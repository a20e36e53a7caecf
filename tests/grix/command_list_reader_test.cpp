/*
 * Builds reply bytes by hand, because the tests need work values that the generated enum does not
 * know, then feeds them to the three reply parsers. CommandBytes makes one command, and
 * HeartbeatReplyBytes wraps several of them behind a status. A command with a known work value
 * must end up in the commands list, while one with an unknown value must survive in the reply's
 * unknown fields. Truncated input must still fail.
 */
#include "wire/command_list_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

using fs::grix::FileServerCommand;
using fs::grix::FileServerHeartbeatResponse;

// A command as the server writes it: field 1 (work) as a varint.
std::string CommandBytes(uint32_t work) {
  FileServerCommand known;
  known.set_work(FileServerCommand::NO_WORK);
  std::string bytes = known.SerializeAsString();  // 08 01
  // NO_WORK encodes as 1, and the second byte is the whole value, so 120 gives 08 78. From 128 on
  // a varint needs a second byte.
  bytes[1] = static_cast<char>(work);            // works below 128 only
  return bytes;
}

// A heartbeat reply: status 0, then the commands (field 3), in wire order.
std::string HeartbeatReplyBytes(const std::initializer_list<uint32_t> &works) {
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  std::string bytes("\x08\x00", 2);
  for (uint32_t work : works) {
    std::string command = CommandBytes(work);
    bytes += '\x1a';
    bytes += static_cast<char>(command.size());
    bytes += command;
  }
  return bytes;
}

TEST(CommandListReader, UnknownWorkTypeIsSetAsideNotFatal) {
  const std::string wire = HeartbeatReplyBytes({1, 120, 7});
  FileServerHeartbeatResponse plain;
  EXPECT_FALSE(plain.ParseFromString(wire)) << "the plain parser refuses the whole reply";

  FileServerHeartbeatResponse reply;
  ASSERT_TRUE(ParseHeartbeatReply(wire.data(), wire.size(), &reply));
  ASSERT_EQ(reply.commands_size(), 2);
  EXPECT_EQ(reply.commands(0).work(), FileServerCommand::NO_WORK);
  EXPECT_EQ(reply.commands(1).work(), FileServerCommand::SERVER_REGISTRATION);
  EXPECT_EQ(reply.status(), 0);

  // The unknown command travels on unchanged when the reply is written again.
  FileServerHeartbeatResponse again;
  // A partial parse is needed because the command with work 120 counts as lacking its required
  // field.
  ASSERT_TRUE(again.ParsePartialFromString(reply.SerializeAsString()));
  ASSERT_EQ(again.commands_size(), 3);
  // Unknown fields are written after the known ones, so 120 moves from the middle of the input to
  // index 2.
  EXPECT_EQ(again.commands(2).SerializePartialAsString(), CommandBytes(120));
}

TEST(CommandListReader, BrokenRepliesStillFail) {
  const std::string wire = HeartbeatReplyBytes({1});
  FileServerHeartbeatResponse reply;
  // Dropping the last byte leaves the command's length at 2 with one byte behind it.
  EXPECT_FALSE(ParseHeartbeatReply(wire.data(), wire.size() - 1, &reply));
  const std::string garbage("\x1a\x05\x08", 3);
  EXPECT_FALSE(ParseHeartbeatReply(garbage.data(), garbage.size(), &reply));
}

TEST(CommandListReader, RegistrationAndInstanceRepliesToo) {
  std::string wire("\x12\x02", 2);  // field 2: one command
  wire += CommandBytes(99);
  fs::grix::FileServerRegisterResponse reg;
  ASSERT_TRUE(ParseRegisterReply(wire.data(), wire.size(), &reg));
  EXPECT_EQ(reg.commands_size(), 0);
  EXPECT_FALSE(reg.unknown_fields().empty());

  std::string instance("\x2a\x02", 2);  // field 5: one command
  instance += CommandBytes(7);
  fs::grix::InstanceHeartbeatResponse inst;
  ASSERT_TRUE(ParseInstanceHeartbeatReply(instance.data(), instance.size(), &inst));
  EXPECT_EQ(inst.commands_size(), 1);
}

}  // namespace
}  // namespace tesk
