// Text forms of the addresses carried in messages.
#pragma once

#include <cstdint>
#include <string>

#include "common.pb.h"
#include "security.pb.h"

namespace tesk {

// Dotted text of an IPv4 value whose most significant byte is the first
// octet (the form of IPAddress.host, IPPort.ips and Ipv4AddrMsg.ip).
std::string Ipv4ToString(uint32_t address);

// Text of an IpAddrMsg: dotted IPv4, IPv6 text, or "" when it holds neither
// address or an IPv6 address that is not 16 bytes.
std::string IpAddrMsgToString(const fs::IpAddrMsg &address);

// Text of the address of an IPAddress, read as the library reads it: `host`,
// else `hostipaddr`, else `virtualipaddr`; "" when none is present.
std::string IPAddressToString(const fs::IPAddress &address);

}  // namespace tesk
