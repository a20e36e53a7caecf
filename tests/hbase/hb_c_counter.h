/* What the C programs of the table API share: the checks of c_checks.h
 * and callbacks counted under a lock (waiting
 * needs no time limit of its own: ctest's time-out catches a callback
 * that never comes). One program per translation unit. */
#ifndef TESK_TESTS_HBASE_HB_C_COUNTER_H
#define TESK_TESTS_HBASE_HB_C_COUNTER_H

#include <pthread.h>
#include <stdint.h>

#include "../hdfs/c_checks.h"
#include "tesk/hbase.h"

typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int calls;
  int errors;
  int32_t last_err;
  hb_result_t result;
} Counter;

static void CounterInit(Counter *c) {
  pthread_mutex_init(&c->lock, NULL);
  pthread_cond_init(&c->changed, NULL);
  c->calls = 0;
  c->errors = 0;
  c->last_err = -1;
  c->result = NULL;
}

/* Counts one callback; a result replaces (and destroys) the one kept. */
static void CounterHit(Counter *c, int32_t err, hb_result_t result) {
  pthread_mutex_lock(&c->lock);
  ++c->calls;
  if (err != 0) ++c->errors;
  c->last_err = err;
  if (result != NULL) {
    if (c->result != NULL) hb_result_destroy(c->result);
    c->result = result;
  }
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->lock);
}

/* Waits for `calls` callbacks: the number seen. */
static int CounterWait(Counter *c, int calls) {
  int seen;
  pthread_mutex_lock(&c->lock);
  while (c->calls < calls) pthread_cond_wait(&c->changed, &c->lock);
  seen = c->calls;
  pthread_mutex_unlock(&c->lock);
  return seen;
}

#endif
