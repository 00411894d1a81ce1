// Runs the built zelvo_invoke as a process, as a developer would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

struct Run {
  int exit_code;
  std::string out;
};

// Builds a shell command from args unquoted, so callers quote paths themselves; stderr is
// discarded so only the answer on stdout is compared, and exit_code stays -1 if popen fails or the
// child did not exit normally.
Run run(const std::string& args) {
  const std::string cmd = std::string(ZELVO_INVOKE_PATH) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  Run r{-1, {}};
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(InvokeTool, LoadsAnEmptyLibraryAndReportsErrorsAsJsonStrings) {
  zelvo::testing::TempDir tmp;
  // Single quotes keep the shell from splitting the temporary path.
  const std::string dir = "'" + (tmp / "lib").string() + "'";
  const auto ok = run("--data-dir " + dir + " load_library");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "[]\n");
  EXPECT_TRUE(std::filesystem::exists(tmp / "lib" / "zelvo-library.sqlite3"));

  // The quoted name carries a trailing space, so no command matches and the error text keeps that
  // space.
  const auto unknown = run("--data-dir " + dir + " 'load_library ' '{}'");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "\"Command load_library  not found\"\n");

  std::ofstream(tmp / "file") << "x";
  // A path under a regular file cannot become a directory, so loading fails.
  const auto failed = run("--data-dir '" + (tmp / "file" / "sub").string() + "' load_library");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "\"Not a directory\"\n");
}

}  // namespace
