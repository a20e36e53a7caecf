// The table server's schema administration (program 35): column families
// (procedures 30 to 33), replicas, indexes and change logs (60, 61, 62,
// 66) and upstream tables (68 to 70), kept per table in the table model.
// Every change bumps the table's schema version; the adds refuse with 7
// beyond the table's limits.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/program_module.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// Fills `answer` for one of the procedures above; false for the others.
bool ServeTableSchemaAdmin(TableModel *tables, uint16_t procedure, const std::string &request,
                           Answer *answer);

// A scripted 1054 on a family create or modify comes as the extended
// error of a reply whose status is 22; false for other calls.
bool ServeTableSchemaAdminStatus(uint16_t procedure, int32_t status, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
