// Process start and end of the desktop program: the start-up sequence, the context thread, the
// library set-up at ready time, and the fault exit (code 101) for every start-up failure.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "library/app_handle.hpp"
#include "shell/config.hpp"

namespace zelvo::shell {

// Exit code of a start-up fault.
inline constexpr int kFaultExitCode = 101;

// The program's entry: runs `run`; the arguments are not read.
int process_entry(int argc, char** argv);

// Raises the soft limit on open descriptors to the hard limit, as long-running desktop
// programs do: a desktop session's usual soft limit (1,024) is small for a process that keeps
// a web view, its media, the library and a local server open at once.
void raise_open_file_limit();

// GTK's dialogs store their settings (a picker's size, its last folder) through a service on
// the session bus. Without one (a headless or minimal machine) every store fails with a
// warning on standard error, and nothing could be kept anyway: the settings then stay in
// memory. A desktop session's own choice, or one made in GSETTINGS_BACKEND, is kept.
void keep_settings_in_memory_without_service();

// The start-up sequence; ends the process (0 when the window closes, 101 on a fault).
[[noreturn]] void run();

// The context thread's body.
std::unique_ptr<AppContext> app_context_shim(AssetTable assets);

// The start-up hook: opens the library once so that its folder, file and schema exist.
std::expected<void, std::string> library_setup_hook(const library::AppHandle& app);

// Writes `text` to standard error and ends the process with exit code 101.
[[noreturn]] void fault(const std::string& text);

}  // namespace zelvo::shell
