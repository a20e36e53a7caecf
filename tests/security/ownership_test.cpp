// Exported classes that own memory can be neither copied nor assigned, so
// that no two objects free the same stores, lists or streams.
#include <gtest/gtest.h>

#include <type_traits>

#include "config/fc_cluster_conf.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"

namespace tesk {
namespace {

template <typename T>
constexpr bool kNoCopies = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;

TEST(Ownership, OwningClassesCannotBeCopied) {
  static_assert(kNoCopies<fs::Security>);
  static_assert(kNoCopies<fs::KeyStore>);
  static_assert(kNoCopies<fs::TicketAndKeyStore>);
  static_assert(kNoCopies<fs::TeskClusterOptions>);
  static_assert(kNoCopies<fs::ClusterConfParser>);
  static_assert(kNoCopies<FcClusterConf>);
  static_assert(kNoCopies<FcClusterEntry>);
  // These own nothing: their copies are plain values.
  static_assert(std::is_copy_assignable_v<fs::GrixHost>);
  static_assert(std::is_copy_assignable_v<fs::ClusterConfEntry>);
  SUCCEED();
}

}  // namespace
}  // namespace tesk
