// Direct reads of erasure-coded tiers inside the object-store host: what
// the library needs for them beside the volume tier information cache
// (cidcache/volume_tier_info_cache.h, which keeps each volume's
// eligibility, EC client and VCD map table). The cloud SDK is not part of
// this system: its path is composed, the SDK is recorded as not loaded and
// every erasure-coded tier is read through the tiering gateway. An SDK
// (or a stand-in) can be installed behind CloudSdkEntryPoints.
#pragma once

#include <cstdint>
#include <string>

#include "cidcache/volume_tier_info_cache.h"

namespace tesk {

class FennClient;

// Sets up the direct-read road of a client's volume tier information
// cache: the owning client, the VCD map tables opened through the client's
// table layer, and `sdk` when one is installed.
void StartDirectTieredRead(FennClient *client, const CloudSdkEntryPoints *sdk);

// The group id of the platform's daemon group ("tesk.daemon.group" of
// "<TESK_HOME>/conf/daemon.conf"); 0 when there is none.
uint32_t ReadDaemonGroupId();

}  // namespace tesk
