// The analysis engine's own worker threads. One analysis splits its work into independent
// items (a classifier window, a block of onset frames, one tempo lag) and runs them here; every
// item computes exactly what the single-threaded code computes for it, and whatever is summed
// or ordered across items is done afterwards on the calling thread, in item order. So results
// are the same bits at any thread count.
//
// The caller always works on its own items too and only ever waits for items that another
// thread is already running, so no thread waits on a queue: an item may itself run a nested
// for_each, several analyses may share the workers, and a pool with no workers at all (one
// core) runs everything on the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::analysis {

class Workers {
  struct Job;

 public:
  // `helpers` threads besides the caller; 0 runs everything on the calling thread.
  explicit Workers(unsigned helpers);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The process's workers: one thread per core, the caller counted as one. Started on first
  // use and kept for the life of the process.
  static Workers& shared();

  // Threads that can work on one for_each: the helpers and the caller.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // body(i) for every i in [0, count), each exactly once, in no particular order and possibly
  // at the same time; returns when all are done. The first exception an item throws is
  // rethrown here, after every item has finished.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& body);

  // Items handed over one at a time while the owner goes on with other work, all finished by
  // wait() (or the destructor). The owner runs every item no helper has taken yet, so wait()
  // only ever waits for items already running.
  class Batch {
   public:
    explicit Batch(Workers& workers) : workers_(workers) {}
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void submit(std::function<void()> item);
    // Returns when every submitted item is done; rethrows the first error of one.
    void wait();

   private:
    Workers& workers_;
    std::vector<std::shared_ptr<Job>> jobs_;
  };

 private:
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelvo::analysis
