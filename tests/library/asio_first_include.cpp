// A translation unit that includes asio before any standard header, as runtime.hpp's users do.
#include <asio/thread_pool.hpp>

namespace zelvo::testing {

bool asio_aligned_alloc_with_asio_first() {
#ifdef ASIO_HAS_STD_ALIGNED_ALLOC
  return true;
#else
  return false;
#endif
}

}  // namespace zelvo::testing
