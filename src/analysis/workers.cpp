#include "analysis/workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace zelvo::analysis {

// One for_each: its items are claimed one at a time by whoever runs it. The helpers get
// tickets to it through the queue; a ticket that arrives after every item was claimed finds
// nothing left and is dropped, which is why a job lives as long as its last ticket.
struct Workers::Job {
  Job(std::size_t n, std::function<void(std::size_t)> f) : count(n), body(std::move(f)) {}

  const std::size_t count;
  const std::function<void(std::size_t)> body;
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable finished;
  std::size_t done = 0;
  std::exception_ptr error;

  // Waits until the items claimed by other threads are done too.
  void finish() {
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done == count; });
  }

  // Claims and runs items until none is left.
  void work() {
    std::size_t ran = 0;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count; ++ran) {
      try {
        body(i);
      } catch (...) {
        std::lock_guard guard(lock);
        if (!error) error = std::current_exception();
      }
    }
    if (ran == 0) return;
    std::lock_guard guard(lock);
    done += ran;
    if (done == count) finished.notify_all();
  }
};

Workers::Workers(unsigned helpers) {
  threads_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { run(); });
}

Workers::~Workers() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

Workers& Workers::shared() {
  // Never destroyed: an analysis still running on another thread while the process exits
  // must not find its workers gone.
  static Workers* const workers =
      new Workers(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return *workers;
}

void Workers::run() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job->work();
  }
}

void Workers::for_each(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const auto job = std::make_shared<Job>(count, body);
  const std::size_t tickets = std::min<std::size_t>(threads_.size(), count - 1);
  if (tickets > 0) {
    {
      std::lock_guard guard(lock_);
      for (std::size_t i = 0; i < tickets; ++i) queue_.push_back(job);
    }
    if (tickets == threads_.size()) {
      wake_.notify_all();
    } else {
      for (std::size_t i = 0; i < tickets; ++i) wake_.notify_one();
    }
  }
  job->work();
  job->finish();
  if (job->error) std::rethrow_exception(job->error);
}

void Workers::Batch::submit(std::function<void()> item) {
  auto job = std::make_shared<Job>(1, [item = std::move(item)](std::size_t) { item(); });
  if (!workers_.threads_.empty()) {
    {
      std::lock_guard guard(workers_.lock_);
      workers_.queue_.push_back(job);
    }
    workers_.wake_.notify_one();
  }
  jobs_.push_back(std::move(job));
}

void Workers::Batch::wait() {
  // First everything nobody has taken, then the wait for what others are running.
  for (const auto& job : jobs_) job->work();
  std::exception_ptr error;
  for (const auto& job : jobs_) {
    job->finish();
    if (job->error && !error) error = job->error;
  }
  jobs_.clear();
  if (error) std::rethrow_exception(error);
}

Workers::Batch::~Batch() {
  try {
    wait();
  } catch (...) {
    // The owner left early on an error of its own; the items only had to stop reading.
  }
}

}  // namespace zelvo::analysis
