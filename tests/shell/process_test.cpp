// The desktop program's process set-up (process.cpp).
#include "shell/process.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit lowered{64, 128};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
    zelvo::shell::raise_open_file_limit();
    rlimit now{};
    ::_exit(::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur == 128 && now.rlim_max == 128
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
