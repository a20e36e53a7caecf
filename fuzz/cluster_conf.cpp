// The clusters file, through both of its readers: the security layer's
// entry parser (in both of its readings) and the client configuration's
// cluster list (also fed line by line, as the C API adds clusters).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/fc_cluster_conf.h"
#include "fuzz_input.h"
#include "no_resolver.h"
#include "rpc/address/ip_addr.h"
#include "security/cluster_conf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static tesk::fuzz::ScratchFile file("clusters.conf");
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *path = file.Write(text);

  {
    tesk::fs::ClusterConfParser parser(path);
    std::string first;
    while (const tesk::fs::ClusterConfEntry *entry = parser.GetNextEntry()) {
      if (first.empty() && entry->GetClusterName() != nullptr) first = entry->GetClusterName();
      if (const auto *hosts = entry->GetGrixHosts()) {
        for (tesk::fs::GrixHost *host : *hosts) {
          volatile int seen = host->GetNumIps() + host->GetPort();
          (void)seen;
        }
      }
    }
    parser.GetDefaultClusterName();
    tesk::IpAddr loopback;
    loopback.Parse("127.0.0.1", true);
    parser.ClusterContainsIP(first.c_str(), &loopback, 7222);
  }
  {
    // The single sign-on fetch's reading: addresses only.
    tesk::fs::ClusterConfParser parser(path, tesk::fs::ClusterConfParser::Reading::kAddressesOnly);
    while (const tesk::fs::ClusterConfEntry *entry = parser.GetNextEntry()) {
      volatile size_t hosts = entry->GetGrixHosts()->size();
      (void)hosts;
    }
  }
  {
    tesk::FcClusterConf conf(path, false, false, nullptr);
    conf.GetDefaultClusterName();
    char *names[8];
    int count = 0;
    if (conf.GetClusterNames(names, 8, &count) == 0) {
      for (int i = 0; i < count; ++i) std::free(names[i]);
    }
    const size_t newline = text.find('\n');
    conf.AddClusterFromLine(text.substr(0, newline).c_str());
    conf.FindClusterByHostList(text.substr(newline == std::string::npos ? 0 : newline + 1).c_str());
  }
  return 0;
}
