/* The C99 walk of the stream C API (streams_c_walk.c). */
#ifndef TESTS_STREAMS_C_WALK_H
#define TESTS_STREAMS_C_WALK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Consumes `wanted` messages of the one-partition topic `topic` in a
 * group and writes what happened to `report`; 0 when it got that far. */
int StreamsCWalk(const char *topic, int wanted, char *report, size_t size);

#ifdef __cplusplus
}
#endif

#endif
