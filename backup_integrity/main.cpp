// zelvo_backup_integrity PATH: checks one SQLite file (normally a library backup) read-only.
// Exit 0 when the engine's integrity check says "ok", 1 for any other result or error, 101
// for an internal fault.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "backup_integrity/check.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitFault = 101;

// The one way out for an internal fault: a short description on standard error, exit 101.
[[noreturn]] void internal_fault(std::string_view description) {
  std::string text = "zelvo_backup_integrity: internal fault: ";
  text.append(description);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitFault);
}

void report_error(const zelvo::backup_integrity::CheckError& error) {
  std::string text = zelvo::backup_integrity::kErrorPrefix;
  text += error.describe();
  text.push_back('\n');
  // Nothing is left to tell if standard error itself fails, so its result is not checked.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output must be a failed write (fault path), not a silent kill.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const auto outcome = zelvo::backup_integrity::check_backup_integrity(argc, argv);
    if (outcome) return EXIT_SUCCESS;
    report_error(outcome.error());
    return kExitFailure;
  } catch (const std::exception& e) {
    internal_fault(e.what());
  } catch (...) {
    internal_fault("unknown exception");
  }
}
