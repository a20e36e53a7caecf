// src/bulkload: loading a table in bulk. Rows arrive in key order, are
// gathered per tablet into in-memory spills, laid out as spill files
// (a header, a sorted key index, the map entry, a bloom filter and one
// value region per family), written into unnamed files of the tablet's
// container and imported by the table servers.
//
//   blocks/  the chunked byte stream, integer coding, sorted blocks with
//            prefix-compressed keys, the table builder that cuts a sorted
//            sequence into data blocks under an index block, and the
//            write regions handed to a file writer
//   spill/   the spill file format: the in-memory spill, key entries, the
//            bloom filter, the writer that lays a spill out as regions and
//            the reader-side checks of key entries and map entries
//
// Uses platform/ (arena, trace, hashing), rpc/runtime (MurmurHash64A),
// table/rpc (key order) and the generated table-server messages. Nothing
// outside src/bulkload and src/jni includes these headers.
#pragma once

#include "bulkload/spill/spill.h"
#include "bulkload/spill/spill_writer.h"
