// What the real-window suites share: the WebDriver's wire protocol over libsoup, a free port
// for it, and a web server of another origin on the loopback address.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::testing {

using nlohmann::json;

struct Reply {
  unsigned status = 0;
  json body;
};

inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// How long the page may take to answer one script, and the WebDriver one request: bounds that
// fit a loaded two-core machine, well inside CTest's timeout, so a wait that never ends fails
// with what was seen rather than being killed without a word.
constexpr int kScriptSeconds = 45;
constexpr int kRequestSeconds = kScriptSeconds + 15;

class Driver {
 public:
  explicit Driver(int timeout_seconds = kRequestSeconds)
      : session_(soup_session_new_with_options("timeout", timeout_seconds, nullptr)) {}
  ~Driver() { g_object_unref(session_); }

  Reply send(const char* method, const std::string& path, const json& body = nullptr) {
    const std::string url = base_ + path;
    SoupMessage* msg = soup_message_new(method, url.c_str());
    if (!body.is_null()) {
      const std::string text = body.dump();
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, msg, nullptr, &error);
    Reply reply;
    if (answer == nullptr) {
      reply.body = {{"transport error", error != nullptr ? error->message : "none"}};
    } else {
      reply.status = soup_message_get_status(msg);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      reply.body = json::parse(std::string(data, size), nullptr, false);
      g_bytes_unref(answer);
    }
    g_clear_error(&error);
    g_object_unref(msg);
    return reply;
  }

  void set_base(std::string base) { base_ = std::move(base); }

 private:
  SoupSession* session_;
  std::string base_;
};

// The WebDriver on a free port with one session driving the test build: what a suite starts
// once and ends once.
struct DriverSession {
  GSubprocess* process = nullptr;
  Driver* driver = nullptr;
  std::string base;          // the WebDriver's address
  std::string session_path;  // "/session/<id>"
};

// Starts the WebDriver (its output, the program's among it, goes to this process's) and a
// session on `program`, with `script_seconds` for each script in the page and
// `request_seconds` for each request; the error says what failed.
inline std::string start_driver_session(DriverSession& out, const char* webdriver,
                                        const char* program, int script_seconds = kScriptSeconds,
                                        int request_seconds = kRequestSeconds) {
  const int port = free_port();
  const std::string port_arg = "--port=" + std::to_string(port);
  const char* argv[] = {webdriver, port_arg.c_str(), nullptr};
  GError* error = nullptr;
  // A suite that is killed (out of memory, a cancelled job) takes its WebDriver, and with it
  // the program, along: the WebDriver gets TERM when the suite's thread that started it ends.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_child_setup(
      launcher, +[](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  out.process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (out.process == nullptr) {
    std::string why = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return "the WebDriver cannot start: " + why;
  }
  out.driver = new Driver(request_seconds);
  out.base = "http://127.0.0.1:" + std::to_string(port);
  out.driver->set_base(out.base);
  bool ready = false;
  for (int i = 0; i < 300 && !ready; ++i) {
    ready = out.driver->send("GET", "/status").status == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ready) return "the WebDriver did not answer within 30 s";
  const json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", program}, {"args", json::array()}}}}}}}};
  Reply created = out.driver->send("POST", "/session", caps);
  if (created.status != 200u) return "no session: " + created.body.dump();
  out.session_path = "/session/" + created.body["value"]["sessionId"].get<std::string>();
  out.driver->send("POST", out.session_path + "/timeouts", {{"script", script_seconds * 1000}});
  return "";
}

// Ends the session (the program closes its window) and the WebDriver.
inline void end_driver_session(DriverSession& session) {
  if (session.driver != nullptr && !session.session_path.empty()) {
    session.driver->send("DELETE", session.session_path);
  }
  if (session.process != nullptr) {
    g_subprocess_force_exit(session.process);
    g_subprocess_wait(session.process, nullptr, nullptr);
    g_object_unref(session.process);
  }
  delete session.driver;
  session = {};
}

// A web server of another origin on the loopback address, as an attacker's page would be:
// it serves `pages` by path and records every request it gets (path, then body).
using Pages = std::map<std::string, std::string>;

class PageServer {
 public:
  explicit PageServer(Pages pages) : pages_(std::move(pages)) {
    std::promise<int> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server, nullptr, &PageServer::handle, this, nullptr);
      soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server);
      ready.set_value(uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0);
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      loop_ = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop_);
      soup_server_disconnect(server);
      g_object_unref(server);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    port_ = port.get();
  }
  ~PageServer() {
    while (loop_ == nullptr || !g_main_loop_is_running(loop_)) std::this_thread::yield();
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back(
          std::string(path) + " " +
          std::string(body->data != nullptr ? body->data : "", static_cast<size_t>(body->length)));
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                 "Access-Control-Allow-Origin", "*");
    auto page = self->pages_.find(path);
    if (page == self->pages_.end()) {
      soup_server_message_set_status(msg, 200, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, page->second.data(),
                                     page->second.size());
  }

  Pages pages_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace zelvo::testing
