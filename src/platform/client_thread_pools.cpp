#include "platform/client_thread_pools.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "platform/thread_start.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace {

std::atomic<uint32_t> g_worker_threads{10};
std::atomic<uint32_t> g_worker_max_queue{0};
std::atomic<uint32_t> g_batch_size{128};
std::atomic<uint32_t> g_high_pri_threads{2};
std::atomic<uint32_t> g_db_async_work_threads{6};
std::atomic<int> g_db_async_work_started{0};
bool g_extra_dispatchers_started = false;  // under g_start_lock

std::atomic<ThreadPool *> g_worker_pool{nullptr};
// Set only once both pools have started: doubles as the started flag.
std::atomic<ThreadPool *> g_high_pri_pool{nullptr};
std::mutex g_start_lock;

// The innermost HighPriBatch open on this thread.
thread_local HighPriBatch *t_open_batch = nullptr;

// Tasks of one batch, run in order on one worker.
class BatchTask final : public PoolTask {
 public:
  explicit BatchTask(std::vector<PoolTask *> tasks) : tasks_(std::move(tasks)) {}
  void Run() override {
    for (PoolTask *task : tasks_) task->Run();
    delete this;
  }

 private:
  std::vector<PoolTask *> tasks_;
};

const char *ErrorText(int error) {
  const char *text = ApiCommonErrorString(error);
  return text ? text : "(nil)";
}

int InitResult() {
  ThreadPool *worker = g_worker_pool.load();
  if (worker && worker->init_error() != 0) return worker->init_error();
  ThreadPool *high_pri = g_high_pri_pool.load();
  return high_pri ? high_pri->init_error() : 0;
}

// Which start names the cap in its message.
enum class ThreadStart { kPools, kKrellWorkThreads };

// The DB async work threads and the slot 4 and 5 threads, under the start
// lock. Both starts share one flag: a slot never gets a second thread.
void StartDbAsyncWorkThreads(ThreadStart start) {
  if (g_extra_dispatchers_started) return;
  g_extra_dispatchers_started = true;
  uint32_t n = g_db_async_work_threads.load();
  if (n > kMaxDbAsyncWorkThreads) {
    if (start == ThreadStart::kPools) {
      TESK_TRACE(Client, Error, "Capping the Db Async Work Threads to %d\n",
                 kMaxDbAsyncWorkThreads);
    } else {
      TESK_TRACE(Client, Error, "Capping the Client KRELL Work Threads to %d\n",
                 kMaxDbAsyncWorkThreads);
    }
    n = kMaxDbAsyncWorkThreads;
    g_db_async_work_threads.store(n);
  } else if (n == 0) {
    // Scanners run on these threads: without one no scan could fetch.
    TESK_TRACE(Client, Error, "Raising the Db Async Work Threads to 1");
    n = 1;
    g_db_async_work_threads.store(n);
  }
  TESK_TRACE(Client, Info, "Setting count of DBAsyncWorkThreads as %d", n);
  g_db_async_work_started.store(
      StartDispatcherThreads(kFirstDbAsyncWorkCpu, static_cast<int>(n)));
  StartDispatcherThreads(4, 2);
}

}  // namespace

void SetClientThreadPoolSettings(const ClientThreadPoolSettings &settings) {
  std::lock_guard<std::mutex> lock(g_start_lock);
  g_worker_threads.store(settings.worker_threads);
  g_worker_max_queue.store(settings.worker_max_queue);
  g_batch_size.store(settings.batch_size);
  g_high_pri_threads.store(settings.high_pri_threads);
  g_db_async_work_threads.store(settings.db_async_work_threads);
}

ClientThreadPoolSettings GetClientThreadPoolSettings() {
  return {g_worker_threads.load(), g_worker_max_queue.load(), g_batch_size.load(),
          g_high_pri_threads.load(), g_db_async_work_threads.load()};
}

uint32_t GetMaxThreadPoolQueueSize() { return g_worker_max_queue.load(); }

int InitClientThreadPools() {
  if (g_high_pri_pool.load()) return InitResult();
  std::lock_guard<std::mutex> lock(g_start_lock);
  if (g_high_pri_pool.load()) return InitResult();

  // A pool that failed to start stays published only if it has workers to
  // run what it accepts; ThreadPool::Submit refuses otherwise.
  auto *worker = new ThreadPool(kWorkerPool);
  int error = worker->Init(g_worker_threads.load(), g_worker_max_queue.load(), g_batch_size.load());
  g_worker_pool.store(worker);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Error initializing the thread pool: %s(%d)",
              ErrorText(error), error);
    return error;
  }
  auto *high_pri = new ThreadPool(kHighPriPool);
  error = high_pri->Init(g_high_pri_threads.load(), 0, g_batch_size.load());
  if (error != 0) {
    TESK_TRACE(Client, Error, "Error initializing the high Pri thread pool: %s(%d)",
              ErrorText(error), error);
    // Not published as the started flag, so the next call starts over; it is
    // never freed since its workers may already run.
    return error;
  }
  StartDbAsyncWorkThreads(ThreadStart::kPools);
  g_high_pri_pool.store(high_pri);
  return 0;
}

void StartClientKrellWorkThreads() {
  std::lock_guard<std::mutex> lock(g_start_lock);
  StartDbAsyncWorkThreads(ThreadStart::kKrellWorkThreads);
}

bool ThreadPoolSubmit(PoolTask *task, bool non_blocking) {
  ThreadPool *pool = g_worker_pool.load();
  return pool && pool->Submit(task, non_blocking);
}

bool HighPriThreadPoolSubmit(PoolTask *task) {
  ThreadPool *pool = g_high_pri_pool.load();
  if (pool == nullptr) return false;
  if (t_open_batch != nullptr) {
    t_open_batch->tasks_.push_back(task);
    return true;
  }
  return pool->Submit(task, false);
}

HighPriBatch::HighPriBatch() : outer_(t_open_batch) { t_open_batch = this; }

HighPriBatch::~HighPriBatch() {
  t_open_batch = outer_;
  if (tasks_.empty()) return;
  // Kept only while the pool ran, which is never stopped.
  ThreadPool *pool = g_high_pri_pool.load();
  if (tasks_.size() == 1) {
    pool->Submit(tasks_.front(), false);
  } else {
    pool->Submit(new BatchTask(std::move(tasks_)), false);
  }
}

ThreadPool *GetWorkerThreadPool() { return g_worker_pool.load(); }

int DbAsyncWorkSlot(uint32_t key) {
  const int started = g_db_async_work_started.load();
  return started > 0 ? kFirstDbAsyncWorkCpu + static_cast<int>(key % started) : 0;
}

uint8_t GetThreadPoolKind(const ThreadPool &pool) { return pool.kind(); }

void *DispatcherThreadMain(void *cpu) {
  RegisterDispatcherThread(static_cast<int>(reinterpret_cast<intptr_t>(cpu)), 0);
  for (;;) DispatchRunLoop(true);
  return nullptr;
}

int StartDispatcherThreads(int first_cpu, int count) {
  int started = 0;
  for (int cpu = first_cpu; cpu < first_cpu + count; ++cpu) {
    pthread_t thread;
    if (StartThread(&thread, DispatcherThreadMain,
                    reinterpret_cast<void *>(static_cast<intptr_t>(cpu))) == 0) {
      pthread_detach(thread);
      ++started;
    }
  }
  return started;
}

}  // namespace tesk
