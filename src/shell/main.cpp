// The desktop program `zelvo`.
#include "library/process_memory.hpp"
#include "shell/process.hpp"

int main(int argc, char** argv) {
  // The whole-library answers reuse the memory of the previous one.
  zelvo::library::retain_freed_memory();
  return zelvo::shell::process_entry(argc, argv);
}
