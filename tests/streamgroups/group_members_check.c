/* Members of one consumer group, each its own process of this program,
 * built from the public header and library alone and run against
 * teskcluster serving a stream of six partitions, while a producer feeds
 * messages all along: two members join together, a third joins late, one
 * leaves (commit, unsubscribe, poll, destroy) and one crashes (it kills
 * itself, between two messages, without closing). Checked: every message
 * is delivered once to the group, never to two members, and the
 * partitions of a member that left reach the others within a bound well
 * below the server's session time-out (10 s), those of one that crashed
 * within a bound past it (printed, with the times measured).
 *   group_members_check /STREAM
 * A member (started by the check itself):
 *   group_members_check member TOPIC GROUP LOG CRASHES
 * writes to LOG one line per event: "+ P T" and "- P T" when partition P
 * is assigned or revoked at time T (ms of the system's monotonic clock),
 * "m ID" per message delivered, "left T" when it left. A member that may
 * crash writes a message only once its position is committed, as an
 * application that must not repeat work does; the others commit in the
 * revocation callback, so the next holder starts after what they read. */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tesk/streams.h>

#include "../hdfs/c_checks.h"

enum { kMaxMessages = 200000, kPartitions = 6, kMembers = 3, kLine = 128 };
/* Bounds of the reassignment after a leave (measured about 1 s; a member
 * that never told the group it left would take the 10 s of the server's
 * session time-out) and after a crash (that time-out and the heartbeats
 * of the others). */
static const long kLeaveBoundMs = 5000;
static const long kCrashBoundMs = 30000;
static const long kDeliveryBoundMs = 180000;

static long NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void Pause(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* ---- a member ---- */

static volatile sig_atomic_t leave_asked = 0;
static volatile sig_atomic_t crash_asked = 0;
static void OnLeave(int signal) {
  (void)signal;
  leave_asked = 1;
}
static void OnCrash(int signal) {
  (void)signal;
  crash_asked = 1;
}

typedef struct {
  streams_consumer_t consumer;
  int log;
} Member;

static void Log(int fd, const char *line) {
  /* One write per line on an O_APPEND file: whole lines survive a kill. */
  REQUIRE(write(fd, line, strlen(line)) == (ssize_t)strlen(line));
}

static void Note(Member *m, char sign, streams_topic_partition_t *partitions, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = -1;
    REQUIRE(streams_topic_partition_get_partition_id(partitions[i], &id) == 0);
    char line[kLine];
    snprintf(line, sizeof line, "%c %d %ld\n", sign, (int)id, NowMs());
    Log(m->log, line);
  }
}

static void OnAssigned(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Note((Member *)ctx, '+', partitions, count);
}

static void OnRevoked(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Member *m = (Member *)ctx;
  /* The next holder starts where this one got to. */
  REQUIRE(streams_consumer_commit_all_sync(m->consumer) == 0);
  Note(m, '-', partitions, count);
}

static int RunMember(const char *topic, const char *group, const char *log, int crashes) {
  signal(SIGUSR1, OnLeave);
  signal(SIGUSR2, OnCrash);
  Member m;
  m.log = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  REQUIRE(m.log >= 0);
  streams_config_t config = NULL;
  REQUIRE(streams_config_create(&config) == 0);
  REQUIRE(streams_config_set(config, "group.id", group) == 0);
  REQUIRE(streams_config_set(config, "enable.auto.commit", "false") == 0);
  REQUIRE(streams_config_set(config, "auto.offset.reset", "earliest") == 0);
  REQUIRE(streams_consumer_create(config, &m.consumer) == 0);
  streams_config_destroy(config);
  const char *topics[] = {topic};
  REQUIRE(streams_consumer_subscribe_topics(m.consumer, topics, 1, OnAssigned, OnRevoked, &m) == 0);
  while (!leave_asked) {
    streams_consumer_record_t *records = NULL;
    uint32_t count = 0;
    if (streams_consumer_poll(m.consumer, 100, &records, &count) != 0) continue;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t messages = 0;
      streams_consumer_record_get_message_count(records[i], &messages);
      for (uint32_t k = 0; k < messages; ++k) {
        void *key = NULL;
        uint32_t size = 0;
        REQUIRE(streams_msg_get_key(records[i], k, &key, &size) == 0 && size < kLine - 4);
        char line[kLine];
        snprintf(line, sizeof line, "m %.*s\n", (int)size, (const char *)key);
        if (crashes) REQUIRE(streams_consumer_commit_all_sync(m.consumer) == 0);
        Log(m.log, line);
      }
      streams_consumer_record_destroy(records[i]);
    }
    /* Between two messages: what was written is committed. */
    if (crash_asked) raise(SIGKILL);
  }
  /* Leaving: what was read is committed, the subscription is given up and
   * a poll sends that to the group before the consumer goes. */
  REQUIRE(streams_consumer_commit_all_sync(m.consumer) == 0);
  REQUIRE(streams_consumer_unsubscribe(m.consumer) == 0);
  streams_consumer_record_t *records = NULL;
  uint32_t count = 0;
  streams_consumer_poll(m.consumer, 0, &records, &count);
  for (uint32_t i = 0; i < count; ++i) streams_consumer_record_destroy(records[i]);
  char line[kLine];
  snprintf(line, sizeof line, "left %ld\n", NowMs());
  Log(m.log, line);
  streams_consumer_destroy(m.consumer);
  close(m.log);
  return 0;
}

/* ---- the check ---- */

typedef struct {
  pid_t pid;
  char log[256];
  int alive;
} Child;

static Child members[kMembers];
static char self[4096];
static char topic[512];
static const char kGroup[] = "g";

static void Spawn(int index, int crashes, const char *folder) {
  Child *c = &members[index];
  snprintf(c->log, sizeof c->log, "%s/member%d.log", folder, index);
  c->pid = fork();
  REQUIRE(c->pid >= 0);
  if (c->pid == 0) {
    execl(self, self, "member", topic, kGroup, c->log, crashes ? "1" : "0", (char *)NULL);
    _exit(127);
  }
  c->alive = 1;
}

/* What the members' logs say: who delivered each message, and when each
 * partition was last assigned to a member other than `except`. */
typedef struct {
  int deliveries[kMaxMessages];
  int deliverers[kMaxMessages];  /* a bit per member */
  long assignedAt[kPartitions];  /* last "+" by another member, 0: none */
  long left[kMembers];
  long held[kMembers][kPartitions];  /* 1 while the member holds it */
} Seen;

static void Read(Seen *seen, int except) {
  memset(seen, 0, sizeof *seen);
  for (int member = 0; member < kMembers; ++member) {
    FILE *f = fopen(members[member].log, "r");
    if (f == NULL) continue;
    char line[kLine];
    while (fgets(line, sizeof line, f) != NULL) {
      int id = 0;
      long at = 0;
      char sign = 0;
      if (sscanf(line, "m m%d", &id) == 1) {
        REQUIRE(id >= 0 && id < kMaxMessages);
        ++seen->deliveries[id];
        seen->deliverers[id] |= 1 << member;
      } else if (sscanf(line, "left %ld", &at) == 1) {
        seen->left[member] = at;
      } else if (sscanf(line, "%c %d %ld", &sign, &id, &at) == 3 && id >= 0 && id < kPartitions) {
        seen->held[member][id] = sign == '+';
        if (sign == '+' && member != except) seen->assignedAt[id] = at;
      }
    }
    fclose(f);
  }
}

static int Delivered(const Seen *seen, int produced) {
  int n = 0;
  for (int i = 0; i < produced; ++i) n += seen->deliveries[i] > 0;
  return n;
}

/* The producer: batches of 50 messages "m<i>", each flushed, then a pause
 * of 100 ms, until told to stop; every message is acknowledged. */
static pthread_mutex_t sentLock = PTHREAD_MUTEX_INITIALIZER;
static int sentOk = 0;
static int produced = 0;  /* messages sent and flushed so far */
static int stopProducing = 0;

static void OnSent(int32_t err, streams_producer_record_t record, int32_t partition,
                   int64_t offset, void *ctx) {
  (void)record;
  (void)partition;
  (void)ctx;
  pthread_mutex_lock(&sentLock);
  if (err == 0 && offset >= 0) ++sentOk;
  pthread_mutex_unlock(&sentLock);
}

static int Produced(void) {
  pthread_mutex_lock(&sentLock);
  const int n = produced;
  pthread_mutex_unlock(&sentLock);
  return n;
}

static void *Feed(void *arg) {
  streams_producer_t producer = (streams_producer_t)arg;
  enum { kBatch = 50 };
  static char keys[kBatch][16];
  streams_producer_record_t records[kBatch];
  streams_topic_partition_t partition = NULL;
  REQUIRE(streams_topic_partition_create(topic, -1, &partition) == 0);
  for (int from = 0;; from += kBatch) {
    pthread_mutex_lock(&sentLock);
    const int stop = stopProducing;
    pthread_mutex_unlock(&sentLock);
    if (stop) break;
    REQUIRE(from + kBatch <= kMaxMessages);
    for (int i = 0; i < kBatch; ++i) {
      snprintf(keys[i], sizeof keys[i], "m%d", from + i);
      REQUIRE(streams_producer_record_create(partition, keys[i], (int32_t)strlen(keys[i]), "v", 1,
                                             &records[i]) == 0);
      REQUIRE(streams_producer_send(producer, records[i], OnSent, NULL) == 0);
    }
    REQUIRE(streams_producer_flush(producer) == 0);
    pthread_mutex_lock(&sentLock);
    REQUIRE(sentOk == from + kBatch);
    produced = from + kBatch;
    pthread_mutex_unlock(&sentLock);
    for (int i = 0; i < kBatch; ++i) streams_producer_record_destroy(records[i]);
    Pause(100);
  }
  streams_topic_partition_destroy(partition);
  return NULL;
}

/* Waits until the group delivered every message produced so far, and at
 * least `count`. */
static void AwaitDelivered(int count, int except) {
  static Seen seen;
  const long deadline = NowMs() + kDeliveryBoundMs;
  for (;;) {
    const int target = Produced();
    Read(&seen, except);
    if (target >= count && Delivered(&seen, target) >= target) return;
    REQUIRE(NowMs() < deadline);
    Pause(50);
  }
}

/* The partitions `member` holds now, as its log says. */
static void Holdings(int member, long held[kPartitions]) {
  static Seen seen;
  Read(&seen, member);
  memcpy(held, seen.held[member], sizeof seen.held[member]);
}

/* Waits until every partition of `held` (what `member` held when it went)
 * is assigned to another member after `since`; the time that took. */
static long AwaitReassigned(int member, const long held[kPartitions], long since, long bound) {
  static Seen seen;
  for (;;) {
    Read(&seen, member);
    long last = since;
    int done = 1;
    for (int p = 0; p < kPartitions; ++p) {
      if (!held[p]) continue;
      if (seen.assignedAt[p] < since) done = 0;
      if (seen.assignedAt[p] > last) last = seen.assignedAt[p];
    }
    if (done) return last - since;
    REQUIRE(NowMs() - since < bound);
    Pause(20);
  }
}

static void Stop(int member) {
  if (!members[member].alive) return;
  kill(members[member].pid, SIGUSR1);
  int status = 0;
  REQUIRE(waitpid(members[member].pid, &status, 0) == members[member].pid);
  REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  members[member].alive = 0;
}

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "member") == 0) {
    return RunMember(argv[2], argv[3], argv[4], strcmp(argv[5], "1") == 0);
  }
  REQUIRE(argc == 2);
  REQUIRE(realpath(argv[0], self) != NULL);
  snprintf(topic, sizeof topic, "%s:flow", argv[1]);
  char folder[] = "/tmp/group_members_XXXXXX";
  REQUIRE(mkdtemp(folder) != NULL);

  streams_producer_t producer = NULL;
  REQUIRE(streams_producer_create(NULL, &producer) == 0);
  uint32_t partitions = 0;
  REQUIRE(streams_producer_get_num_partitions(producer, topic, &partitions) == 0);
  REQUIRE(partitions == kPartitions);
  pthread_t feeder;
  REQUIRE(pthread_create(&feeder, NULL, Feed, producer) == 0);

  /* Two members join together, a third joins late. */
  Spawn(0, 0, folder);
  Spawn(1, 1, folder);
  AwaitDelivered(500, -1);
  Spawn(2, 0, folder);
  AwaitDelivered(Produced() + 500, -1);

  /* One leaves: its partitions go to the others. */
  long held[kPartitions];
  Holdings(0, held);
  const long asked = NowMs();
  Stop(0);
  static Seen seen;
  Read(&seen, 0);
  REQUIRE(seen.left[0] >= asked);
  const long afterLeave = AwaitReassigned(0, held, asked, kLeaveBoundMs);
  AwaitDelivered(Produced() + 500, 0);

  /* One crashes: its partitions go to the last one when the server
   * expires it. */
  Holdings(1, held);
  const long killed = NowMs();
  REQUIRE(kill(members[1].pid, SIGUSR2) == 0);
  int status = 0;
  REQUIRE(waitpid(members[1].pid, &status, 0) == members[1].pid);
  REQUIRE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  members[1].alive = 0;
  const long afterCrash = AwaitReassigned(1, held, killed, kCrashBoundMs);
  AwaitDelivered(Produced() + 500, 1);
  pthread_mutex_lock(&sentLock);
  stopProducing = 1;
  pthread_mutex_unlock(&sentLock);
  REQUIRE(pthread_join(feeder, NULL) == 0);
  const int total = Produced();
  AwaitDelivered(total, 1);
  Stop(2);
  REQUIRE(streams_producer_destroy(producer) == 0);

  Read(&seen, -1);
  int once = 0;
  for (int i = 0; i < kMaxMessages; ++i) {
    const int wanted = i < total ? 1 : 0;
    if (seen.deliveries[i] != wanted) {
      fprintf(stderr, "message %d delivered %d times (members %#x)\n", i, seen.deliveries[i],
              (unsigned)seen.deliverers[i]);
    }
    once += i < total && seen.deliveries[i] == 1;
  }
  REQUIRE(once == total);
  printf("%d messages, reassigned %ld ms after a leave, %ld ms after a crash\n", total,
         afterLeave, afterCrash);
  for (int i = 0; i < kMembers; ++i) unlink(members[i].log);
  rmdir(folder);
  printf("group members ok\n");
  return 0;
}
