// asio picks its allocation functions from the headers included before its own, so two
// translation units could build different inline versions of them; the linker then pairs an
// allocation from one with a release from the other (aligned_alloc freed with operator delete,
// seen by AddressSanitizer in the task runtime). The build fixes the choice for every unit.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <string>
#include <vector>

namespace zelvo::testing {
bool asio_aligned_alloc_with_asio_first();
}

namespace {

bool asio_aligned_alloc_here() {
#ifdef ASIO_HAS_STD_ALIGNED_ALLOC
  return true;
#else
  return false;
#endif
}

TEST(AsioConfig, AllocationChoiceDoesNotDependOnIncludeOrder) {
  EXPECT_EQ(asio_aligned_alloc_here(), zelvo::testing::asio_aligned_alloc_with_asio_first());
}

}  // namespace
