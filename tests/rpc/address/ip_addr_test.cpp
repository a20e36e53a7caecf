/*
 * Checks IP address values, socket addresses and the Murmur hash helpers through text, parsing,
 * hashing, comparison, subnets, socket structures, protobuf messages and dumps. Expected values
 * mostly come from tables or from a second hash implementation kept in the test. Addresses are
 * usually built by a numeric parse and compared through address equality or formatted text, so a
 * parser or formatter fault shows up in many tests at once. Output variables are often preset to
 * odd values, so that "written", "cleared" and "left alone" can be told apart. Most cases work on
 * memory alone, but one resolves localhost and one binds a loopback socket.
 */
#include "rpc/address/ip_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "common.pb.h"
#include "rpc/runtime/murmur_hash.h"
#include "rpc/address/socket_addr.h"
#include "security.pb.h"

namespace tesk {
namespace {

// A failed parse is recorded without stopping the test, because the fatal ASSERT macros cannot be
// used in a function that returns a value. The caller then goes on with whatever the address
// holds.
IpAddr Numeric(const char *text) {
  IpAddr a;
  EXPECT_TRUE(a.Parse(text, true)) << text;
  return a;
}

// The string is built up to the first zero byte, so this relies on Format ending its text within
// kIpTextSize.
std::string Text(const IpAddr &a) {
  char buffer[kIpTextSize];
  a.Format(buffer, sizeof buffer);
  return buffer;
}

// MurmurHash64A written from the published description, independently of
// the library's code: the data is consumed as a stream of bytes.
uint64_t ReferenceMurmur64A(const std::string &data, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  // The length goes into the starting state, so inputs that differ just in trailing zero bytes do
  // not start alike. Empty data leaves h equal to the seed.
  uint64_t h = seed ^ (uint64_t(data.size()) * m);
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t k = 0;
    memcpy(&k, data.data() + i, 8);  // little-endian machine
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
  }
  // Mixes in the last 0 to 7 bytes. The cases fall through from the highest byte down, so the
  // multiplication happens once, at case 1; for 11 bytes i is 8, and bytes 10, 9 and 8 are shifted
  // by 16, 8 and 0. With no bytes left no case matches and that multiplication is skipped. The
  // uint8_t casts stop a byte of 0x80 or more from being sign-extended over the higher bits.
  switch (data.size() - i) {
    case 7: h ^= uint64_t(uint8_t(data[i + 6])) << 48; [[fallthrough]];
    case 6: h ^= uint64_t(uint8_t(data[i + 5])) << 40; [[fallthrough]];
    case 5: h ^= uint64_t(uint8_t(data[i + 4])) << 32; [[fallthrough]];
    case 4: h ^= uint64_t(uint8_t(data[i + 3])) << 24; [[fallthrough]];
    case 3: h ^= uint64_t(uint8_t(data[i + 2])) << 16; [[fallthrough]];
    case 2: h ^= uint64_t(uint8_t(data[i + 1])) << 8; [[fallthrough]];
    case 1: h ^= uint64_t(uint8_t(data[i])); h *= m;
  }
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  return h;
}

// Leading zeros are dropped in steps of four bytes, that is two groups, and the remaining groups
// keep four digits. In "::1:0:0" the first two 4-byte words are zero, the third is 0000:0001 and
// the fourth 0000:0000, which gives "::0000:0001:0000:0000". "::" and "::1" have short forms of
// their own, and zeros after the first nonzero word are written out.
TEST(IpAddrText, FormatsAddressesInTheTransportsOwnForm) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"::", "::0"},
      {"fe80::1", "fe80:0000:0000:0000:0000:0000:0000:0001"},
      {"::ffff:10.0.0.1", "::0000:ffff:0a00:0001"},
      {"2001:db8::1", "2001:0db8:0000:0000:0000:0000:0000:0001"},
      {"::1:0:0:0:0", "::0000:0001:0000:0000:0000:0000"},
      {"::1:0:0", "::0000:0001:0000:0000"},
      {"::100", "::0000:0100"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(Numeric(c.in)), c.out) << c.in;
  EXPECT_EQ(Text(IpAddr()), "Invalid IP");
}

TEST(IpAddrText, Ipv6TextReadsBackToTheSameBytes) {
  // The fixed seed repeats the same addresses on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int n = 0; n < 2000; ++n) {
    uint8_t bytes[16] = {};
    // Runs of zero bytes at the front exercise every shortened form.
    int zeros = random() % 17;
    // With zeros at 16 the loop does not run and the all-zero address is tested; with 0 no byte is
    // forced to zero.
    for (int i = zeros; i < 16; ++i) bytes[i] = random() & 0xFF;
    char text[kIpTextSize] = {};
    // The array starts zeroed and the formatter is told of one byte less, so the text is
    // terminated even if it fills the room it was given.
    IpAddr::FormatIpv6(bytes, text, sizeof text - 1);
    in6_addr back;
    ASSERT_EQ(inet_pton(AF_INET6, text, &back), 1) << text;
    EXPECT_EQ(memcmp(back.s6_addr, bytes, 16), 0) << text;
  }
}

// A text that is too long fills the buffer completely and leaves no room for a terminating zero,
// so the results are read with an explicit length. "fe80:000" is the first eight characters of the
// full form.
TEST(IpAddrText, FormatIsCutToTheBuffer) {
  char small[8];
  memset(small, 'x', sizeof small);
  Numeric("fe80::1").Format(small, sizeof small);
  EXPECT_EQ(std::string(small, sizeof small), "fe80:000");
  char four[4];
  Numeric("10.0.0.1").Format(four, sizeof four);
  EXPECT_EQ(std::string(four, 4), "10.0");
}

TEST(MurmurHash, MatchesAnIndependentImplementation) {
  std::mt19937_64 random(11);
  // Lengths 0 to 67 cover zero to eight whole 8-byte blocks, with each tail length from 0 to 7
  // occurring several times. The random bytes include values above 0x7F, which would expose sign
  // extension in the tail.
  for (int length = 0; length <= 67; ++length) {
    std::string data;
    for (int i = 0; i < length; ++i) data.push_back(char(random()));
    // 0x7fffffff is the seed that the C-string and IPv6 address hashes are checked with below.
    for (uint64_t seed : {uint64_t{0}, uint64_t{0x7fffffff}, uint64_t(random())}) {
      EXPECT_EQ(MurmurHash64A(data.data(), length, seed),
                ReferenceMurmur64A(data, seed))
          << "length " << length;
    }
  }
}

TEST(MurmurHash, CStringHashMovesTheLowByteToTheTop) {
  for (const char *text : {"", "a", "cluster.example", "0123456789abcdef!"}) {
    uint64_t h = ReferenceMurmur64A(text, 0x7fffffff);
    // Clears the low byte and folds it into the top one: 0x1122334455667788 becomes
    // 0x9922334455667700, since 0x11 ^ 0x88 is 0x99. The result therefore ends in a zero byte, so
    // the 1 that replaces a zero hash cannot equal the hash of another string.
    uint64_t expected = (h & ~0xffULL) ^ (h << 56);
    if (expected == 0) expected = 1;
    EXPECT_EQ(HashCString(text), expected) << text;
  }
  // Two separate strings have different pointers, so this passes only if the contents are
  // compared.
  std::string a = "same", b = "same";
  EXPECT_TRUE(EqualCString(a.c_str(), b.c_str()));
  EXPECT_FALSE(EqualCString("same", "samE"));
  EXPECT_FALSE(EqualCString("same", "sam"));
}

TEST(IpAddrHash, Ipv4IsItsValueAndIpv6HashesItsText) {
  // 10 * 2^24 + 1 is 167772161, the address as a number in host order.
  EXPECT_EQ(Numeric("10.0.0.1").Hash(), 167772161u);
  EXPECT_EQ(IpAddr().Hash(), 0u);
  // An IPv6 hash covers the formatted text, so a change to the text form changes the hash as well.
  // It is the plain Murmur value, without the byte move of HashCString.
  EXPECT_EQ(Numeric("::1").Hash(), ReferenceMurmur64A("::1", 0x7fffffff));
  EXPECT_EQ(Numeric("fe80::1").Hash(),
            ReferenceMurmur64A("fe80:0000:0000:0000:0000:0000:0000:0001",
                               0x7fffffff));
}

TEST(IpAddrCompare, EqualityNeedsTheSameFamilyAndBytes) {
  EXPECT_EQ(Numeric("10.0.0.1"), Numeric("10.0.0.1"));
  EXPECT_NE(Numeric("10.0.0.1"), Numeric("10.0.0.2"));
  EXPECT_EQ(Numeric("fe80::1"), Numeric("fe80:0:0::1"));
  EXPECT_NE(Numeric("::a00:1"), Numeric("10.0.0.1"));  // same low bytes
  // An address without a family is unequal even to another such address, so tests for "no address"
  // have to use IsValid rather than equality.
  EXPECT_NE(IpAddr(), IpAddr());                       // no address
  // Flags take no part in equality; code that cares about the virtual mark must ask for it
  // separately.
  IpAddr flagged = Numeric("10.0.0.1");
  flagged.set_flags(IpAddr::kVirtual);
  EXPECT_EQ(flagged, Numeric("10.0.0.1"));
}

TEST(IpAddrClass, LoopbackAndLinkLocal) {
  struct Case {
    const char *text;
    bool loopback;
    bool link_local;
  } cases[] = {
      {"127.0.9.9", true, false},  {"127.1.0.1", false, false},
      {"::1", true, false},        {"::2", false, false},
      {"169.254.1.1", false, true}, {"169.255.1.1", false, false},
      {"fe80::5", false, true},    {"fe81::5", false, false},
      {"febf::5", false, false},   {"10.0.0.1", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Numeric(c.text).IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(Numeric(c.text).IsLinkLocal(), c.link_local) << c.text;
  }
  EXPECT_FALSE(IpAddr().IsLoopback());
  EXPECT_FALSE(IpAddr().IsLinkLocal());
}

TEST(IpAddrSubnet, MembershipTable) {
  struct Case {
    const char *address;
    const char *subnet;
    uint8_t prefix;
    bool in;
  } cases[] = {
      {"10.1.2.3", "10.0.0.0", 8, true},
      {"11.0.0.1", "10.0.0.0", 8, false},
      {"10.255.255.255", "10.9.9.9", 8, true},
      {"10.1.2.3", "10.1.2.3", 32, true},
      {"10.1.2.4", "10.1.2.3", 32, false},
      {"200.0.0.1", "128.0.0.0", 1, true},
      {"100.0.0.1", "128.0.0.0", 1, false},
      {"fe80::1", "10.0.0.0", 8, false},
      {"10.0.0.1", "::", 8, false},
      {"fe80:1::", "fe8f::", 12, true},
      {"fe90::", "fe80::", 12, false},
      {"2001:db8::1", "2001:db8::", 32, true},
      {"2001:db9::1", "2001:db8::", 32, false},
      {"2001:db8::1", "2001:db8::1", 128, true},
      {"2001:db8::2", "2001:db8::1", 128, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Numeric(c.address).IsInSubnet(Numeric(c.subnet), c.prefix), c.in)
        << c.address << " in " << c.subnet << "/" << int(c.prefix);
  }
  EXPECT_FALSE(IpAddr().IsInSubnet(IpAddr(), 8));
}

// The prefix follows the C number forms, so 010 is 8 and 0x10 is 16. It must lie between 1 and the
// address width, 32 or 128; zero is refused, so no subnet text stands for "all addresses".
TEST(IpAddrSubnet, ParseSubnetTable) {
  struct Case {
    const char *text;
    bool ok;
    const char *address;
    uint8_t prefix;
  } cases[] = {
      {"10.0.0.0/8", true, "10.0.0.0", 8},
      {"10.0.0.0/010", true, "10.0.0.0", 8},  // octal
      {"10.0.0.0/0x10", true, "10.0.0.0", 16},
      {"fe80::/10", true, "fe80::", 10},
      {"::/128", true, "::", 128},
      {"10.0.0.0/32", true, "10.0.0.0", 32},
      {"10.0.0.0/0", false, nullptr, 0},
      {"10.0.0.0/33", false, nullptr, 0},
      {"::/129", false, nullptr, 0},
      {"10.0.0.0/1234", false, nullptr, 0},
      {"fe80::/1280", false, nullptr, 0},  // not cut down to /128
      {"10.0.0.0/", false, nullptr, 0},
      {"10.0.0.0/x", false, nullptr, 0},
      {"10.0.0.0/-8", false, nullptr, 0},
      {"12345/8", false, nullptr, 0},  // digits only: no lookup
      {"/8", false, nullptr, 0},
  };
  for (const Case &c : cases) {
    // Both outputs start with valid-looking values, so the failing rows prove that a refused text
    // containing '/' clears the address and sets the prefix to 0.
    IpAddr a = Numeric("1.2.3.4");
    uint8_t prefix = 99;
    EXPECT_EQ(a.ParseSubnet(c.text, &prefix), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, Numeric(c.address)) << c.text;
      EXPECT_EQ(prefix, c.prefix) << c.text;
    } else {
      EXPECT_FALSE(a.IsValid()) << c.text;
      EXPECT_EQ(prefix, 0) << c.text;
    }
  }
  // Without '/' nothing is written.
  IpAddr kept = Numeric("1.2.3.4");
  uint8_t prefix = 99;
  EXPECT_FALSE(kept.ParseSubnet("10.0.0.0", &prefix));
  EXPECT_EQ(kept, Numeric("1.2.3.4"));
  EXPECT_EQ(prefix, 99);
  // A host part longer than the parser's room is refused, not copied.
  std::string long_host(300, 'a');
  EXPECT_FALSE(kept.ParseSubnet((long_host + "/8").c_str(), &prefix));
}

TEST(IpAddrParse, NumericAndNames) {
  IpAddr a = Numeric("1.2.3.4");
  EXPECT_FALSE(a.Parse("not-an-address", true));
  EXPECT_EQ(a, Numeric("1.2.3.4"));  // numeric-only failure keeps the value
  // Unlike the numeric-only failure above, a failure with names allowed clears the address.
  EXPECT_FALSE(a.Parse("12345", false));  // digits only: never looked up
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(a.Resolve("", 0));
  ASSERT_TRUE(a.Parse("localhost", false));
  EXPECT_TRUE(a.IsLoopback());
  EXPECT_TRUE(IpAddr::IsAllDigits("0123"));
  EXPECT_FALSE(IpAddr::IsAllDigits("12a"));
  // The empty string needs its own answer, since a plain scan for a non-digit would find none in
  // it.
  EXPECT_FALSE(IpAddr::IsAllDigits(""));
}

TEST(IpAddrParse, ResolutionPrefersAnAddressThatIsNeitherLoopbackNorLinkLocal) {
  auto v4 = [](const char *text) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, text, &sa.sin_addr);
    return sa;
  };
  sockaddr_in loop = v4("127.0.0.1"), link = v4("169.254.3.3"),
              real = v4("192.168.1.5");
  // The result list is linked by hand, so no resolver is involved. The nodes set just ai_addr and
  // ai_next; ai_family stays zero, so the family has to come from the socket address itself.
  addrinfo third{}, second{}, first{};
  first.ai_addr = reinterpret_cast<sockaddr *>(&loop);
  first.ai_next = &second;
  second.ai_addr = reinterpret_cast<sockaddr *>(&link);
  second.ai_next = &third;
  third.ai_addr = reinterpret_cast<sockaddr *>(&real);
  IpAddr a;
  // Loopback and link-local entries are passed over although they come first, and the third entry
  // is taken.
  ASSERT_TRUE(a.PickResolved(&first));
  EXPECT_EQ(a, Numeric("192.168.1.5"));
  second.ai_next = nullptr;  // only loopback and link-local: the last one
  ASSERT_TRUE(a.PickResolved(&first));
  EXPECT_EQ(a, Numeric("169.254.3.3"));
  EXPECT_FALSE(a.PickResolved(nullptr));
  EXPECT_FALSE(a.IsValid());
}

// The last colon splits host from port, so "fe80::1:7222" is fe80::1 with port 7222. Ports take C
// number forms (0x50 is 80, 010 is 8), and text after the digits is ignored. The two halves are
// stored independently: a bad port still leaves the address filled with port 0, and a bad host
// still leaves the port, as in "12345:80". Callers must go by the return value.
TEST(IpAddrParse, IpAndPortTable) {
  struct Case {
    const char *text;
    bool ok;
    const char *address;
    uint16_t port;
  } cases[] = {
      {"[::1]:8080", true, "::1", 8080},
      {"10.1.2.3:7222", true, "10.1.2.3", 7222},
      {"fe80::1:7222", true, "fe80::1", 7222},
      {"[fe80::1]:7222", true, "fe80::1", 7222},
      {"10.1.2.3:0x50", true, "10.1.2.3", 80},
      {"10.1.2.3:0x1f90", true, "10.1.2.3", 8080},
      {"10.1.2.3:010", true, "10.1.2.3", 8},
      {"10.1.2.3:80abc", true, "10.1.2.3", 80},
      {"10.1.2.3:65535", true, "10.1.2.3", 65535},
      // Out of range: refused instead of cut or wrapped to another port.
      {"10.1.2.3:65536", false, "10.1.2.3", 0},
      {"10.1.2.3:70000", false, "10.1.2.3", 0},
      {"10.1.2.3:123456", false, "10.1.2.3", 0},
      {"10.1.2.3:-1", false, "10.1.2.3", 0},
      {"10.1.2.3:0", false, "10.1.2.3", 0},
      {"10.1.2.3:", false, "10.1.2.3", 0},
      {"12345:80", false, nullptr, 80},  // digits only: no lookup
  };
  for (const Case &c : cases) {
    IpAddr a;
    uint16_t port = 1234;
    EXPECT_EQ(ParseIpPort(c.text, &a, &port), c.ok) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    // A null address in a row means that the address must end up invalid.
    if (c.address != nullptr) EXPECT_EQ(a, Numeric(c.address)) << c.text;
    else EXPECT_FALSE(a.IsValid()) << c.text;
  }
  IpAddr a = Numeric("1.1.1.1");
  uint16_t port = 1234;
  EXPECT_FALSE(ParseIpPort("10.1.2.3", &a, &port));
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(port, 1234);  // no colon: the port is not written
}

TEST(IpAddrConvert, SocketAddressesRawBytesAndWords) {
  // An IPv4-mapped IPv6 socket address is folded into plain IPv4, so it compares equal to the IPv4
  // form.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:10.0.0.1", &mapped.sin6_addr);
  IpAddr a;
  a.FromSockaddr(reinterpret_cast<sockaddr *>(&mapped));
  EXPECT_EQ(a, Numeric("10.0.0.1"));

  sockaddr other{};
  other.sa_family = AF_UNIX;
  a.FromSockaddr(&other);
  EXPECT_EQ(a, Numeric("10.0.0.1"));  // other families leave it unchanged

  uint8_t raw[16];
  ASSERT_TRUE(Numeric("10.0.0.1").ToRawBytes(raw, 4));
  EXPECT_EQ(memcmp(raw, "\x0a\x00\x00\x01", 4), 0);
  EXPECT_FALSE(Numeric("fe80::1").ToRawBytes(raw, 15));
  EXPECT_FALSE(IpAddr().ToRawBytes(raw, 16));
  IpAddr back;
  ASSERT_TRUE(IpAddr::FromRawBytes(raw, 4, &back));
  EXPECT_EQ(back, Numeric("10.0.0.1"));
  EXPECT_FALSE(IpAddr::FromRawBytes(raw, 5, &back));

  IpAddr v6 = Numeric("2001:db8:1:2:3:4:5:6");
  uint64_t low, high;
  v6.ToIpv6Words(&low, &high);
  EXPECT_EQ(low & 0xFF, 0x20u);  // byte 0 in the least significant place
  EXPECT_EQ(IpAddr::FromIpv6Words(low, high), v6);

  uint32_t in = 5;
  EXPECT_EQ(Numeric("10.0.0.1").ToInAddr(&in), 0);
  EXPECT_EQ(in, htonl(0x0A000001));
  // The result is an errno-style number, 22 being EINVAL on Linux. A refused IPv6 address still
  // writes all ones to the output, while having no address counts as success and writes zero.
  EXPECT_EQ(v6.ToInAddr(&in), 22);
  EXPECT_EQ(in, 0xFFFFFFFFu);
  EXPECT_EQ(IpAddr().ToInAddr(&in), 0);
  EXPECT_EQ(in, 0u);
  uint8_t in6[16];
  // The fill of 7 shows that ToIn6Addr, unlike ToInAddr, leaves its output alone when it refuses
  // an address of the other family.
  memset(in6, 7, sizeof in6);
  EXPECT_EQ(Numeric("10.0.0.1").ToIn6Addr(in6), 22);
  EXPECT_EQ(in6[0], 7);
  EXPECT_EQ(IpAddr().ToIn6Addr(in6), 0);
  EXPECT_EQ(in6[0], 0);
}

TEST(IpAddrMessages, IPAddressFieldsAndTheVirtualFlag) {
  fs::IPAddress only_virtual;
  // With the virtual field alone set, reading takes that address and marks it virtual. Writing a
  // virtual address back fills both the host and the virtual field. Equality ignores the mark,
  // hence the separate IsVirtual check.
  Numeric("fe80::7").ToIpAddrMsg(only_virtual.mutable_virtualipaddr());
  IpAddr a;
  a.FromIPAddress(only_virtual);
  EXPECT_EQ(a, Numeric("fe80::7"));
  EXPECT_TRUE(a.IsVirtual());
  fs::IPAddress written;
  a.ToIPAddress(&written);
  EXPECT_TRUE(written.has_hostipaddr());
  EXPECT_TRUE(written.has_virtualipaddr());
  EXPECT_TRUE(a.EqualsIPAddress(written));

  fs::IPAddress v4;
  Numeric("192.168.0.1").ToIPAddress(&v4);
  EXPECT_EQ(uint32_t(v4.host()), 0xC0A80001u);
  EXPECT_FALSE(v4.has_port());
  EXPECT_TRUE(Numeric("192.168.0.1").EqualsIPAddress(v4));
  EXPECT_FALSE(Numeric("192.168.0.2").EqualsIPAddress(v4));

  fs::IPAddress empty;
  IpAddr kept = Numeric("1.2.3.4");
  kept.FromIPAddress(empty);
  EXPECT_EQ(kept, Numeric("1.2.3.4"));
  IpAddr().ToIPAddress(&empty);
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  // An empty message does not equal an address without a family, in line with two such addresses
  // being unequal.
  EXPECT_FALSE(IpAddr().EqualsIPAddress(empty));
}

TEST(IpAddrMessages, OverlongIpv6BytesUseOnlySixteen) {
  fs::IpAddrMsg message;
  std::string bytes(20, '\x01');
  message.mutable_ipv6()->set_ip(bytes);
  IpAddr a;
  a.FromIpAddrMsg(message);
  EXPECT_EQ(a, IpAddr::FromIpv6Bytes(reinterpret_cast<const uint8_t *>(bytes.data()), 16));
  EXPECT_TRUE(a.EqualsIpAddrMsg(message));
  fs::IpAddrMsg shorter;
  // Two bytes are fewer than an address needs; the rest counts as zero, giving fe80::.
  shorter.mutable_ipv6()->set_ip(std::string("\xfe\x80", 2));
  a.FromIpAddrMsg(shorter);
  EXPECT_EQ(a, Numeric("fe80::"));
  EXPECT_TRUE(IpAddrMsgEquals(&shorter, &shorter));
  EXPECT_FALSE(IpAddrMsgEquals(&shorter, nullptr));
}

TEST(SocketAddrTest, TextAndMessages) {
  SocketAddr s;
  s.port = 7222;
  char text[64];
  s.ToString(text, sizeof text);
  EXPECT_STREQ(text, "[null]:7222");
  ASSERT_TRUE(s.Parse("[fe80::1]:7222"));
  s.ToString(text, sizeof text);
  EXPECT_STREQ(text, "[fe80:0000:0000:0000:0000:0000:0000:0001]:7222");
  ASSERT_TRUE(s.Parse("10.0.0.5:5660"));
  s.ToString(text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.5:5660");
  EXPECT_FALSE(s.Parse("10.0.0.5:0"));

  fs::IPPort ipport;
  SocketAddr v4;
  ASSERT_TRUE(v4.Parse("10.0.0.5:5660"));
  // ToIPPort adds to the message: after both calls there is one IPv4 entry in ips and one IPv6
  // entry in ipaddrs. The port is shared, so the later 5661 replaces 5660.
  v4.ToIPPort(&ipport);
  SocketAddr v6;
  ASSERT_TRUE(v6.Parse("[fe80::2]:5661"));
  v6.ToIPPort(&ipport);
  EXPECT_EQ(ipport.ips_size(), 1);
  EXPECT_EQ(ipport.ipaddrs_size(), 1);
  EXPECT_EQ(ipport.port(), 5661);
  SocketAddr read;
  read.FromIPPort(ipport);
  EXPECT_EQ(read.ip, v4.ip);  // the first IPv4 entry wins
  EXPECT_TRUE(read.EqualsIPPort(ipport));
  // Writing an address without a family empties the message instead of adding to it.
  SocketAddr().ToIPPort(&ipport);
  EXPECT_EQ(ipport.ByteSizeLong(), 0u);

  fs::IPAddress address;
  v6.ToIPAddress(&address);
  EXPECT_TRUE(v6.EqualsIPAddress(address));
  address.set_port(70000);  // outside the port range: no port, not 4464
  SocketAddr from;
  from.FromIPAddress(address);
  EXPECT_EQ(from.ip, v6.ip);
  EXPECT_EQ(from.port, 0);

  char dump[256];
  v4.Dump(dump, sizeof dump);
  EXPECT_STREQ(dump, "Socket Address:\nIP = 10.0.0.5\nPort = 5660\n");
}

TEST(SocketAddrTest, FromARealSocketsName) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in bound{};
  // The port stays zero, so the kernel picks a free one, and getsockname is needed to learn it.
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&bound), sizeof bound), 0);
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&name), &length), 0);
  SocketAddr a;
  a.FromSockaddr(reinterpret_cast<sockaddr *>(&name));
  EXPECT_EQ(a.ip, Numeric("127.0.0.1"));
  EXPECT_EQ(a.port, ntohs(reinterpret_cast<sockaddr_in *>(&name)->sin_port));
  sockaddr_storage back;
  ASSERT_GT(a.ip.ToSockaddr(a.port, &back), 0u);
  // Compares the whole structure including its padding, so ToSockaddr must zero the padding too;
  // back itself is not initialised.
  EXPECT_EQ(memcmp(&back, &name, sizeof(sockaddr_in)), 0);
  close(s);
}

TEST(IpAddrDump, DescribesTheAddress) {
  char buffer[1024] = {};
  Numeric("127.0.0.1").Dump(buffer, sizeof buffer);
  EXPECT_STREQ(buffer,
               "IPv4 Address: 127.0.0.1\nIPv4 Value: 2130706433\n"
               "Hash Value: 2130706433\nIs LoopBack: True\nIs LinkLocal: False\n");
  char v6[1024] = {};
  Numeric("::1").Dump(v6, sizeof v6);
  const std::string text = v6;
  EXPECT_EQ(text.rfind("IPv6 Address: ::1\nIPv6 Bytes:\n  S6ADDR[0] = 00\n", 0), 0u);
  // The 02x before each word is part of the pinned text. Byte 15 lands in the top place of the
  // second word, 0x0100000000000000, which prints without its leading zero. The hash value itself
  // is not compared.
  EXPECT_NE(text.find("  S6ADDR[15] = 01\nIPv6 Value:\n  ipv6[0] = 02x0\n"
                      "  ipv6[1] = 02x100000000000000\nHash Value: "),
            std::string::npos);
  EXPECT_NE(text.find("Is LoopBack: True\nIs LinkLocal: False\n"), std::string::npos);
  char none[64] = {};
  IpAddr().Dump(none, sizeof none);
  EXPECT_STREQ(none, "IP Type: Invalid\n");
}

TEST(IpAddrDeathTest, CallerErrorsEndTheProcess) {
  // EXPECT_DEATH runs the call in a child process and searches its error output for the pattern,
  // so these strings are tied to the wording of the failed checks.
  EXPECT_DEATH(IpAddr().FromSockaddr(nullptr), "socaddr");
  uint8_t bytes[16] = {};
  EXPECT_DEATH(IpAddr::FromIpv6Bytes(bytes, 4), "addrlen == IPV6_ADDR_SIZE");
  EXPECT_DEATH(IpAddr().ToInAddr(nullptr), "inaddr");
}

}  // namespace
}  // namespace tesk
