// The desktop program `zelvo`.
#include "library/process_memory.hpp"
#include "shell/process.hpp"

#ifdef ZELVO_AUTOMATION
#include <sys/prctl.h>

#include <csignal>
#endif

int main(int argc, char** argv) {
#ifdef ZELVO_AUTOMATION
  // The test build ends with the WebDriver that started it: a driver killed with its test
  // ends no session, and would leave the window and its web processes running.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  // The whole-library answers reuse the memory of the previous one.
  zelvo::library::retain_freed_memory();
  return zelvo::shell::process_entry(argc, argv);
}
