// Between the caller's record of readable access-control expressions
// (hdfsAceList) and the stored list of a file (FileACEs, the value of its
// attribute "ace").
#pragma once

#include <cstddef>
#include <cstdint>

#include "common.pb.h"
#include "hdfs/ace_names.h"
#include "tesk/hdfs.h"

namespace tesk {

// Name of the extended attribute that holds a file's serialised FileACEs.
constexpr char kAceXattrName[] = "ace";

// The access type of each member of hdfsAceList, in member order.
constexpr int kAceSlots = 7;
extern const fs::FSAccessType kAceSlotTypes[kAceSlots];
// The order in which a written list holds its access types.
extern const fs::FSAccessType kAceWriteOrder[kAceSlots];

// Stored -> readable: every entry's text goes into `buffer` (each followed
// by its NUL and 4 untouched bytes) and the record's member of its type
// points at it. 0 (also for an empty list, record untouched), 5 for an
// expression that does not read back, 34 when `length` is below the sum of
// (text length + 10); the record is untouched on failure.
int FillAceListFromFileAces(const fs::FileACEs &list, char *buffer, int32_t length,
                            hdfsAceList *record,
                            const AceNameDirectory &names = SystemAceNames());

// Readable -> stored: one entry per non-null member, in member order. 0,
// 22 for a record without any expression, or the conversion's error (22 or
// 2); the list is cleared on failure.
int FillFileAcesFromAceList(const hdfsAceList &record, fs::FileACEs *list,
                            const AceNameDirectory &names = SystemAceNames());

// The list written for a set: `wanted`, completed (unless `replaceAll`)
// with the entries of `current` for access types `wanted` lacks and its
// field 2 when `wanted` lacks it; entries in write order, each type once.
// Of the wanted entries followed by those taken from `current`, only the
// first `recordable` can be chosen.
fs::FileACEs MergeFileAces(const fs::FileACEs &wanted, const fs::FileACEs *current,
                           bool replaceAll, size_t recordable = SIZE_MAX);

}  // namespace tesk
