// The desktop web-view shell over GTK 3 and WebKitGTK: one window per configured window, the
// application scheme over the embedded interface, the local-file URLs of the media server, the
// command bridge with its permission check, and the dialog service.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/app_handle.hpp"
#include "library/commands/request.hpp"
#include "shell/config.hpp"

namespace zelvo::shell {

// The scheme that serves the interface, and the origin of its pages.
inline constexpr std::string_view kAppScheme = "zelvo";
inline constexpr std::string_view kAppOrigin = "zelvo://localhost";

using SetupHook = std::function<std::expected<void, std::string>(const library::AppHandle&)>;
using CommandHandler = bool (*)(library::CommandRequest&);

// What the program hands to the shell before it is built.
struct ShellBuilder {
  std::vector<std::string> plugins;
  SetupHook setup = [](const library::AppHandle&) { return std::expected<void, std::string>(); };
  CommandHandler handler = [](library::CommandRequest&) { return false; };
};

class ShellApp;
struct ShellAppDeleter {
  void operator()(ShellApp* app) const;
};
using ShellAppPtr = std::unique_ptr<ShellApp, ShellAppDeleter>;

// Builds the application: GTK, the web context with its schemes, the media server. No window
// exists yet. The error is the shell's text.
std::expected<ShellAppPtr, std::string> build_shell(ShellBuilder builder,
                                                    std::unique_ptr<AppContext> ctx);

// Runs the event loop: the ready step (windows, then the setup hook), then serving until the
// last window closes. `on_fault` ends the process on a ready-step failure; the loop's end
// returns the exit code 0.
int run_shell(ShellApp& app, const std::function<void(const std::string&)>& on_fault);

}  // namespace zelvo::shell
