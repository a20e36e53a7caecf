/* The C99 walks of the stream C API. */
#ifndef TESTS_STREAMS_C_WALK_H
#define TESTS_STREAMS_C_WALK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Consumes `wanted` messages of the one-partition topic `topic` in a
 * group and writes what happened to `report`; 0 when it got that far. */
int StreamsCWalk(const char *topic, int wanted, char *report, size_t size);

/* Produces `count` (at most 64) records, and record 0 once more, to the
 * two-partition topic `topic`, reads them back and writes what happened
 * to `report` (streams_c_produce_walk.c); 0 when it got that far. */
int StreamsCProduceWalk(const char *topic, int count, char *report, size_t size);

#ifdef __cplusplus
}
#endif

#endif
