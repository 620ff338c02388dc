/*
 * A fixed set of worker threads takes jobs from one queue, guarded by mutex_ and signalled through
 * wake_, until the destructor stops and joins them.
 */
#include "runtime/BackgroundRunner.h"

namespace dialgrove::runtime {

ThreadRunner::ThreadRunner(std::size_t workers) {
  if (workers == 0) {
    workers = 1;
  }
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

ThreadRunner::~ThreadRunner() {
  stopDelivering();
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a worker cannot miss it between testing its wait condition and
    // going to sleep.
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto &thread : threads_) {
    thread.join();
  }
}

void ThreadRunner::submit(Work job) {
  if (!job) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadRunner::work() {
  for (;;) {
    Work job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      // The job is moved out and run after the lock is released, so a long job does not block
      // submit() or the other workers.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job's own failure goes back to the loop (see run()); nothing here may end the worker.
    try {
      job();
    } catch (...) {
    }
  }
}

} // namespace dialgrove::runtime
