// The desktop program's process set-up (process.cpp).
#include "shell/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zelvo::testing::TempDir;

// The check runs in a forked child, so lowering RLIMIT_NOFILE never touches the test runner's own
// limits. The child reports through its exit status: 2 when the lowering fails, 1 when the limits
// afterwards are not soft 128 and hard 128, and 0 otherwise.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Soft 64 and hard 128: the only result the check accepts is the soft limit lifted to 128
    // while the hard limit stays at 128.
    const rlimit lowered{64, 128};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
    zelvo::shell::raise_open_file_limit();
    rlimit now{};
    ::_exit(::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur == 128 && now.rlim_max == 128
                ? 0
                : 1);
  }
  // WIFEXITED rules out a child ended by a signal; the raw status is printed on failure.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// Passed to posix_spawnp, so dbus-daemon inherits this process's environment.
extern "C" char** environ;

// A session bus of the test's own, listening at `folder`/bus, that can start the services
// described in `folder`/services when it starts.
class PrivateBus {
 public:
  // The configuration listens on `folder`/bus, looks for services in `folder`/services, and lets
  // every connection send, receive and own any name. A failed start leaves listening() false.
  explicit PrivateBus(const fs::path& folder) {
    fs::create_directories(folder / "services");
    socket_ = folder / "bus";
    std::ofstream(folder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket_.string() << "</listen><servicedir>" << (folder / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The daemon's standard output is duplicated onto this pipe's write end, so --print-address
    // writes its line here.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string config = "--config-file=" + (folder / "bus.conf").string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    // Its notes (such as a descriptor limit it may not raise) are not the test's.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // On a failed spawn pid_ becomes -1, so listening_ stays false and the destructor does
    // nothing.
    if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The address is printed once the bus listens.
    pollfd p{out[0], POLLIN, 0};
    char buf[512];
    // Waits up to 20 s and counts any bytes read as listening. If the daemon exits early, the read
    // end reaches end-of-file instead of blocking, because the parent has already closed its copy
    // of the write end.
    if (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(out[0], buf, sizeof buf) > 0) {
      listening_ = true;
    }
    ::close(out[0]);
  }
  // Only a daemon that was started gets TERM, and waitpid reaps it.
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copying is deleted so two objects never signal and reap the same daemon.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool listening() const { return listening_; }
  // The same socket the configuration listens on, in the form DBUS_SESSION_BUS_ADDRESS takes.
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

// GSETTINGS_BACKEND after keep_settings_in_memory_without_service in a process whose
// environment holds exactly the given variables of the three it reads; nothing when unset.
std::optional<std::string> backend_after(std::optional<std::string> backend,
                                         std::optional<std::string> bus_address,
                                         std::optional<std::string> runtime_dir) {
  // The environment changes happen only in a forked child. The child writes "=value" or "unset" to
  // the pipe, so a backend of "memory" comes back as "=memory", and substr(1) turns that into
  // "memory".
  int out[2];
  // Failures come back as text that matches none of the expected values, so the case fails.
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const auto put = [](const char* name, const std::optional<std::string>& value) {
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    };
    put("GSETTINGS_BACKEND", backend);
    put("DBUS_SESSION_BUS_ADDRESS", bus_address);
    put("XDG_RUNTIME_DIR", runtime_dir);
    zelvo::shell::keep_settings_in_memory_without_service();
    const char* now = std::getenv("GSETTINGS_BACKEND");
    const std::string answer = now != nullptr ? std::string("=") + now : "unset";
    ::_exit(::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
                ? 0
                : 1);
  }
  ::close(out[1]);
  // Reading stops at end-of-file, which arrives once the child exits and closes its write end.
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that was killed, or whose write came up short, gives "child failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  if (answer == "unset") return std::nullopt;
  return answer.substr(1);
}

}  // namespace

TEST(SettingsBackend, InMemoryOnlyWhereNoBusCanStoreThem) {
  TempDir tmp;
  // A bus that can start the settings service, reached through the runtime folder; and one
  // that cannot, reached through its address.
  fs::create_directories(tmp / "with" / "services");
  // The service file gives the "with" bus a description for ca.desrt.dconf; the "without" bus has
  // no service files.
  std::ofstream(tmp / "with" / "services" / "ca.desrt.dconf.service")
      << "[D-BUS Service]\nName=ca.desrt.dconf\nExec=/bin/false\n";
  PrivateBus with_service(tmp / "with");
  PrivateBus without_service(tmp / "without");
  // Every case below needs both daemons to be listening.
  ASSERT_TRUE(with_service.listening() && without_service.listening());
  fs::create_directories(tmp / "empty");
  const std::string memory = "memory";
  // A socket path under the temporary folder that nothing ever creates.
  const std::string missing = "unix:path=" + (tmp / "gone").string();

  struct Case {
    const char* what;
    std::optional<std::string> backend, bus_address, runtime_dir;
    std::optional<std::string> expected;
  };
  // A backend chosen already is kept. Every other case without a reachable bus holding the service
  // ends in "memory". The "with" runtime folder holds that bus's socket at with/bus, and its
  // address works even when paired with an empty runtime folder.
  const Case cases[] = {
      {"a backend chosen already", "keyfile", std::nullopt, std::nullopt, "keyfile"},
      {"no session bus", std::nullopt, std::nullopt, std::nullopt, memory},
      {"a runtime folder without a bus", std::nullopt, std::nullopt, (tmp / "empty").string(),
       memory},
      {"a bus address nobody listens at", std::nullopt, missing, std::nullopt, memory},
      {"a bus without the settings service", std::nullopt, without_service.address(), std::nullopt,
       memory},
      {"a bus that can start the service", std::nullopt, std::nullopt, (tmp / "with").string(),
       std::nullopt},
      {"its address given", std::nullopt, with_service.address(), (tmp / "empty").string(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // c.what names the failing case in the report.
    EXPECT_EQ(backend_after(c.backend, c.bus_address, c.runtime_dir), c.expected) << c.what;
  }
}
