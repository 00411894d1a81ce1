#include "shell/process.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "library/commands/dispatch.hpp"
#include "library/library_db.hpp"
#include "shell/shell.hpp"

namespace zelvo::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 bytes
constexpr const char* kContextFailure = "failed to build the generated application context";

struct ContextJob {
  AssetTable assets;
  std::unique_ptr<AppContext> context;
  bool failed = false;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->context = app_context_shim(job->assets);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it;
// a thread that cannot start, or a context that cannot be built, is a fault.
std::unique_ptr<AppContext> build_context_on_thread(AssetTable assets) {
  ContextJob job{assets, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fault(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fault(kContextFailure);
  return std::move(job.context);
}

// Ends the process at once: running tasks, dialogs and page requests are abandoned.
[[noreturn]] void exit_now(int code) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

void fault(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  exit_now(kFaultExitCode);
}

std::unique_ptr<AppContext> app_context_shim(AssetTable assets) {
  return build_app_context(assets);
}

std::expected<void, std::string> library_setup_hook(const library::AppHandle& app) {
  auto db = library::open_library_db(app);
  if (!db) return std::unexpected(db.error());
  return {};  // the connection closes here
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Refused only for a hard limit past what the kernel allows; the soft limit then stays.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// The session bus's address, without starting one: GLib would otherwise try to launch a bus
// for an X display, which a minimal machine cannot do either.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return "";
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  return "unix:path=" + socket;
}

constexpr const char* kSettingsService = "ca.desrt.dconf";

// Asks the bus itself (org.freedesktop.DBus) `method` with `args`; null when it gives no answer.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Whether a program holds the settings service's name on the bus now.
bool settings_service_running(GDBusConnection* bus) {
  GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSettingsService));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Whether the bus would start the settings service when it is first asked for.
bool settings_service_activatable(GDBusConnection* bus) {
  GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr);
  if (reply == nullptr) return false;
  const gchar** names = nullptr;
  g_variant_get(reply, "(^a&s)", &names);
  bool found = false;
  for (const gchar** n = names; n != nullptr && *n != nullptr && !found; ++n) {
    found = std::strcmp(*n, kSettingsService) == 0;
  }
  g_free(names);
  g_variant_unref(reply);
  return found;
}

// Whether the session bus has, or can start, the service that stores GTK's settings.
bool settings_service_reachable() {
  const std::string address = session_bus_address();
  if (address.empty()) return false;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  const bool reachable = settings_service_running(bus) || settings_service_activatable(bus);
  g_object_unref(bus);
  return reachable;
}

}  // namespace

void keep_settings_in_memory_without_service() {
  if (std::getenv("GSETTINGS_BACKEND") != nullptr || settings_service_reachable()) return;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

void run() {
  // First, so that every thread and every process the shell starts has the raised limit.
  raise_open_file_limit();
  // Before GTK starts, and before any thread that could read the environment.
  keep_settings_in_memory_without_service();
  ShellBuilder builder;
  builder.plugins.push_back("dialog");
  builder.setup = library_setup_hook;
  builder.handler = library::invoke_handler_shim;

  std::unique_ptr<AppContext> context = build_context_on_thread(embedded_assets());

  auto app = build_shell(std::move(builder), std::move(context));
  if (!app) fault("error while running ZELVO: " + app.error());

  const std::function<void(const std::string&)> on_fault = [](const std::string& text) {
    fault(text);
  };
  exit_now(run_shell(**app, on_fault));
}

int process_entry(int, char**) {
  run();
  return 0;
}

}  // namespace zelvo::shell
