// The administration of volumes, snapshots, containers, security policies,
// extended attributes, key-value store files and the object store: the
// entries other parts of the library (tiering, the table and file-system
// front ends, the Java natives) call. Include this header alone; the groups
// live in the headers below.
//
//   container_admin.h      containers of a volume and their inodes, the
//                          read-write container of a snapshot container,
//                          server-index and RDMA settings, container sizes,
//                          snapshot lists, volume names and root fids, the
//                          thread's ids, the tier gateway binding and the
//                          small forwarders
//   volume_admin.h         volume mount and unmount, snapshot creation,
//                          volume links
//   security_policies.h    policy names, ids and composite ids; a file's
//                          policies; the policy audit record
//   xattr_calls.h          extended attributes (get, set, list, remove),
//                          the reserved policy attribute among them
//   xattr_name.h           the attribute name rule and the reserved name
//   kvstore_files.h        key-value store files: create, lookup, scans,
//                          multi-operations
//   object_store_admin.h   object-store accounts, buckets, their volumes
//                          and tables
//
// Every call blocks the calling thread, acts for the calling thread's user
// (or the user it names), returns 0 or an error number unless it says
// otherwise, and sends nothing when the caller's credentials cannot be
// filled. File-server requests go through one administrative call loop:
// at most 3 tries (10 on a hard-mounted client, whose transient failures
// are retried on), back-offs on the library's clock, and an immediate end
// on 40, 127 and 20020.
#pragma once

#include "admin/container_admin.h"
#include "admin/kvstore_files.h"
#include "admin/object_store_admin.h"
#include "admin/security_policies.h"
#include "admin/volume_admin.h"
#include "fs/ops/xattr_calls.h"
#include "fs/xattr_name.h"
