/*
 * Checks how the RPC server's settings are read, with a map standing in for the process's
 * environment. The first two tests point g_env at their map and then call ReadRpcServerEnv with
 * Lookup, so g_env has to be set before the read. EnvInteger, the number conversion, is tested
 * directly and needs no map.
 */
#include "rpc/server/rpc_server_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

namespace tesk {
namespace {

// The environment of one case; the lookup reads it.
std::map<std::string, std::string> *g_env;

// An unset name gives nullptr, which keeps it apart from a name set to an empty text. The pointer
// belongs to the map's string and ends with that entry.
const char *Lookup(const char *name) {
  auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

struct EnvCase {
  const char *what;
  std::map<std::string, std::string> env;
  uint16_t trace_level;
  bool ignore_nat_ip;
  bool splice_enabled;
  // Compared with splice_disabled, a flag separate from splice_enabled: "1" gives enabled false
  // and disabled true, while "0", "2" and no value give the reverse.
  bool splice_disabled_message;
  bool honour_subnets;
};

TEST(ServerEnvTest, VariablesAreReadAsTheServerExpects) {
  const EnvCase cases[] = {
      {"nothing set", {}, 0, false, true, false, false},
      {"trace level", {{"TESK_RPCTRACE", "3"}}, 3, false, true, false, false},
      {"trace level with trailing text", {{"TESK_RPCTRACE", "5abc"}}, 5, false, true, false, false},
      {"trace level without digits", {{"TESK_RPCTRACE", "x"}}, 0, false, true, false, false},
      {"ignore NAT non-zero", {{"TESK_RPC_IGNORE_NATIP", "7"}}, 0, true, true, false, false},
      {"ignore NAT zero", {{"TESK_RPC_IGNORE_NATIP", "0"}}, 0, false, true, false, false},
      {"ignore NAT abc is 0", {{"TESK_RPC_IGNORE_NATIP", "abc"}}, 0, false, true, false, false},
      {"splice disabled by 1", {{"TESK_DISABLE_VMSPLICE", "1"}}, 0, false, false, true, false},
      {"splice kept by 0", {{"TESK_DISABLE_VMSPLICE", "0"}}, 0, false, true, false, false},
      {"splice kept by 2", {{"TESK_DISABLE_VMSPLICE", "2"}}, 0, false, true, false, false},
      {"honour exactly true",
       {{"TESK_SOURCE_HONOUR_SUBNETS", "true"}},
       0,
       false,
       true,
       false,
       true},
      {"honour TRUE", {{"TESK_SOURCE_HONOUR_SUBNETS", "TRUE"}}, 0, false, true, false, false},
      {"honour true blank",
       {{"TESK_SOURCE_HONOUR_SUBNETS", "true "}},
       0,
       false,
       true,
       false,
       false},
      {"honour 1", {{"TESK_SOURCE_HONOUR_SUBNETS", "1"}}, 0, false, true, false, false},
  };
  for (const EnvCase &c : cases) {
    // The cases are const and g_env points to a non-const map, hence the copy. It ends with the
    // iteration, so g_env is set anew each time.
    std::map<std::string, std::string> env = c.env;
    g_env = &env;
    const RpcServerEnv read = ReadRpcServerEnv(Lookup);
    EXPECT_EQ(read.trace_level, c.trace_level) << c.what;
    EXPECT_EQ(read.ignore_nat_ip, c.ignore_nat_ip) << c.what;
    EXPECT_EQ(read.splice_enabled, c.splice_enabled) << c.what;
    EXPECT_EQ(read.splice_disabled, c.splice_disabled_message) << c.what;
    EXPECT_EQ(read.honour_subnets, c.honour_subnets) << c.what;
  }
}

TEST(ServerEnvTest, AddressTextsArePassedOnUntouched) {
  std::map<std::string, std::string> env = {{"TESK_SUBNETS", " 10.0.0.0/8 "},
                                            {"TESK_EXTERNAL", "10.0.0.5;5660"}};
  g_env = &env;
  const RpcServerEnv read = ReadRpcServerEnv(Lookup);
  ASSERT_NE(read.subnets, nullptr);
  EXPECT_STREQ(read.subnets, " 10.0.0.0/8 ");
  ASSERT_NE(read.external, nullptr);
  EXPECT_STREQ(read.external, "10.0.0.5;5660");
  // Clearing ends the strings Lookup handed out, so the first result is checked before this point.
  env.clear();
  const RpcServerEnv unset = ReadRpcServerEnv(Lookup);
  EXPECT_EQ(unset.subnets, nullptr);
  EXPECT_EQ(unset.external, nullptr);
}

// Reading stops at the first character that does not fit: "  -17x" gives -17, but "- 3" gives 0
// because a blank follows the sign. "0012" is decimal 12, not octal. Values beyond int are
// clamped, where plain atoi leaves the result undefined.
TEST(ServerEnvTest, IntegersFollowAtoiWithoutOverflow) {
  const struct {
    const char *text;
    int value;
  } cases[] = {
      {"42", 42},          {"  -17x", -17},       {"+8", 8},          {"", 0},
      {"abc", 0},          {"- 3", 0},            {"0012", 12},       {"99999999999999", INT_MAX},
      {"-99999999999999", INT_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(EnvInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tesk
