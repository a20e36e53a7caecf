// src/tier: tiered storage access. Files whose data has been offloaded to
// a storage tier (objects behind the tiering gateway, erasure-coded
// stripes) are read through access tokens, backend fragments, objects and
// whole clusters; administrators run tier file tasks (offload, recall,
// abort, status), read a file's local-data status, audit and purge tiered
// data and allocate erasure-coded stripes. This header is the one the
// rest of the library includes (the inode's read road, the asynchronous
// layer, the Java tier-operation native); the groups live in the headers
// below.
//
//   tokens/     the per-cluster token record and the units; a file's
//               token cache (one fetcher per group of 64 clusters,
//               waiters) with its offline backend containers
//   road/       the synchronous tiered read road: chunk reads, tokens,
//               fragment/object/VCD reads, checks and decompression; what
//               the road keeps on an inode
//   readahead/  the read-ahead detector, windows and requests
//   tasks/      tier file tasks, their outcomes and the local-data
//               status; the bulk-transfer fid queue; container tiering
//               queries and the tier-task gateway
//   admin/      tiered audit and purge, the offload cookie, stripelets
//               and erasure-coded stripes; direct reads of erasure-coded
//               tiers (the cloud SDK set-up and VCD map tables)
//
// Uses: fs/data (the data path, inode table, fid map, I/O buffers),
// fs/inode, fs/client (the client, its reply policy and call loop),
// cidcache (gateway requests, the volume tier information cache), admin
// (the administrative call loop), async/data (asynchronous stripelet
// advice), security (decryption), platform (compression, checksums,
// clock, trace), wire.
//
// Errors of the read road travel negated (-14 out of date, -13 token
// refused, -19 backend offline, -10033 erasure-coded backend not
// rebuildable yet, -5 no read state succeeded); every other call returns
// 0 or a positive error number unless it says otherwise.
#pragma once

#include "tier/admin/direct_read.h"
#include "tier/tokens/stripelet_token_cache.h"
#include "tier/admin/tier_admin.h"
#include "tier/road/tier_file_state.h"
#include "tier/tasks/tier_queries.h"
#include "tier/tasks/tier_tasks.h"
#include "tier/readahead/tiered_read_ahead.h"
#include "tier/road/tiered_road.h"
#include "tier/tokens/tiered_token.h"
