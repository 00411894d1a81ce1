// The process-wide task runtime for the long-running commands: one worker thread per core.
#pragma once

#include <asio/thread_pool.hpp>

namespace zelvo::library {

asio::thread_pool& task_runtime();

}  // namespace zelvo::library
