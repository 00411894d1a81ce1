/*
 * Builds the shared pool once, on first call, with at least one thread even when the core count is
 * reported as 0.
 */
#include "library/runtime.hpp"

#include <thread>

namespace zelvo::library {

asio::thread_pool& task_runtime() {
  static asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace zelvo::library
