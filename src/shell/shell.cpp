#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#ifdef ZELVO_AUTOMATION
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#endif

#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/media_server.hpp"
#include "shell/render_policy.hpp"
#include "shell/window_policy.hpp"

namespace zelvo::shell {

class ShellApp {
 public:
  ShellBuilder builder;
  std::unique_ptr<AppContext> ctx;
  std::unique_ptr<MediaServer> media;
  std::string bridge_key;     // the secret only the interface's top frame holds
  std::string interface_url;  // the window's page, the one place it may show
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ReloadBudget reloads;  // loads of the page after its process ended
  // The window shows the view, or in its place, while the page pauses after ending too often,
  // a notice that says so and counts down to the next load.
  GtkStack* pages = nullptr;
  GtkLabel* stopped_detail = nullptr;
  GtkLabel* stopped_countdown = nullptr;
  GtkWidget* stopped_button = nullptr;
  guint pause_timer = 0;
  int pause_left = 0;  // seconds
  const std::function<void(const std::string&)>* on_fault = nullptr;

  ~ShellApp() {
    if (pause_timer != 0) g_source_remove(pause_timer);
  }
};

namespace {

const std::string kOriginPrefix = std::string(kAppOrigin) + "/";

// A reply to the page, owned until it is sent on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

struct ReplyJob {
  PendingReply pending;
  EncodedReply reply;
};

// The reply as the page gets it: [kind, text]. The text becomes a script string straight from
// the answer's own bytes (no terminating copy, no length scan); the pair keeps the kind apart
// from the answer, so the answer itself is never copied to put a mark in front of it.
JSCValue* reply_value(JSCContext* js, EncodedReply& reply) {
  auto* owned = new std::string(std::move(reply.text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
      owned);
  JSCValue* text = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  const char kind[] = {reply.kind, '\0'};
  JSCValue* mark = jsc_value_new_string(js, kind);
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, mark);
  g_ptr_array_add(items, text);
  JSCValue* pair = jsc_value_new_array_from_garray(js, items);
  g_ptr_array_unref(items);
  return pair;
}

// Sends `reply` back to the page. Callable from any thread: the reply is made on the main
// loop, which is also where the page's objects live.
void send_reply(PendingReply pending, EncodedReply reply) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<ReplyJob*>(data);
        JSCValue* value = reply_value(job->pending.js, job->reply);
        webkit_script_message_reply_return_value(job->pending.reply, value);
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      new ReplyJob{pending, std::move(reply)},
      +[](gpointer data) {
        auto* job = static_cast<ReplyJob*>(data);
        webkit_script_message_reply_unref(job->pending.reply);
        g_object_unref(job->pending.js);
        delete job;
      });
}

void send_result(PendingReply pending, library::CommandResult result) {
  send_reply(pending, encode_reply(std::move(result)));
}

#ifdef ZELVO_AUTOMATION
// The test build shows no dialog when the test supplies its answer: ZELVO_TEST_DIALOG_ANSWERS
// names a JSON file, read at every call, that maps a dialog command to its answer.
bool answer_from_test(const std::string& name, PendingReply pending) {
  const char* file = std::getenv("ZELVO_TEST_DIALOG_ANSWERS");
  if (file == nullptr) return false;
  std::ifstream in(file);
  const nlohmann::json answers = nlohmann::json::parse(in, nullptr, false);
  if (answers.is_discarded() || !answers.is_object() || !answers.contains(name)) return false;
  send_result(pending, name == "plugin:dialog|message" ? "null" : answers[name].dump());
  return true;
}
#endif

void run_shell_command(ShellApp& app, const std::string& name, const nlohmann::json& args,
                       PendingReply pending) {
#ifdef ZELVO_AUTOMATION
  if (answer_from_test(name, pending)) return;
#endif
  if (name == "plugin:dialog|open") {
    auto options = parse_open_options(args);
    if (!options) return send_result(pending, std::unexpected(options.error()));
    const bool multiple = options->multiple;
    show_open_dialog(app.window, *options, [pending, multiple](std::vector<std::string> paths) {
      send_result(pending, picker_answer_text(paths, multiple));
    });
  } else if (name == "plugin:dialog|message") {
    auto options = parse_message_options(args);
    if (!options) return send_result(pending, std::unexpected(options.error()));
    show_message_dialog(app.window, *options, [pending] { send_result(pending, "null"); });
  } else if (name == "plugin:dialog|confirm") {
    auto options = parse_message_options(args);
    if (!options) return send_result(pending, std::unexpected(options.error()));
    show_confirm_dialog(app.window, *options, [pending](bool accepted) {
      send_result(pending, accepted ? "true" : "false");
    });
  } else {
    send_result(pending, std::unexpected(command_not_implemented_text(name)));
  }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  // The handler is visible to every frame in the view. A message without the interface's key
  // comes from elsewhere: it runs nothing and gets no answer (the page sees undefined).
  if (!jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  auto call = parse_bridge_message(text);
  g_free(text);
  if (!call || !is_from_interface(*call, app.bridge_key)) return TRUE;
  const PendingReply pending{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};

  const char* uri = webkit_web_view_get_uri(app.view);
  const bool local = uri != nullptr && g_str_has_prefix(uri, kOriginPrefix.c_str());
  const Routing routing = route_call(call->name, app.ctx->permissions, kMainWindowLabel, local);
  switch (routing.kind) {
    case CallKind::Program:
      deliver_page_command(app.builder.handler, std::move(call->name), std::move(call->args),
                           library::AppHandle::platform(), [pending](EncodedReply reply) {
                             send_reply(pending, std::move(reply));
                           });
      break;
    case CallKind::ShellRefused:
      send_result(pending, std::unexpected(routing.refusal));
      break;
    case CallKind::ShellAllowed:
      run_shell_command(app, call->name, call->args, pending);
      break;
  }
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  // The raw, still percent-encoded path; the source decodes it itself.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);

  auto served = app.ctx->assets.serve(path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin.data());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GdkPixbuf* window_icon(const WindowIcon& icon) {
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Keeps the view on the interface page: any other navigation, of the main frame or of a frame,
// and every new window are refused. A file dropped on a web view would otherwise open in it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& app = *static_cast<const ShellApp*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && may_navigate_to(uri, app.interface_url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses of the interface page: the web view's own rule
  }
}

#ifdef ZELVO_AUTOMATION
// The test build pauses briefly, so that its window test sees the page come back soon.
constexpr std::chrono::seconds kLongestPause(5);
#else
constexpr std::chrono::seconds kLongestPause(60);
#endif

constexpr const char* kPageChild = "page";
constexpr const char* kStoppedChild = "stopped";

void load_page_again(ShellApp& app) {
  if (app.pause_timer != 0) {
    g_source_remove(app.pause_timer);
    app.pause_timer = 0;
  }
  std::fprintf(stderr, "ZELVO: the page is loaded again\n");
  gtk_stack_set_visible_child_name(app.pages, kPageChild);
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
  webkit_web_view_load_uri(app.view, app.interface_url.c_str());
}

void show_countdown(ShellApp& app) {
  char text[96];
  std::snprintf(text, sizeof text, "ZELVØ loads the page again in %d second%s.", app.pause_left,
                app.pause_left == 1 ? "" : "s");
  gtk_label_set_text(app.stopped_countdown, text);
}

gboolean on_pause_tick(gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  if (--app.pause_left > 0) {
    show_countdown(app);
    return G_SOURCE_CONTINUE;
  }
  app.pause_timer = 0;  // this source ends with this call
  app.reloads.record(ReloadBudget::Clock::now());
  load_page_again(app);
  return G_SOURCE_REMOVE;
}

// The page has been loaded again too often: the window says so in place of the dead view and
// loads the page again once the budget allows, or at once when the DJ asks.
void pause_page(ShellApp& app, const char* why) {
  const auto now = ReloadBudget::Clock::now();
  const auto wait = std::min<ReloadBudget::Clock::duration>(app.reloads.wait(now), kLongestPause);
  app.pause_left =
      std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
  std::fprintf(stderr, "ZELVO: the page is loaded again after a pause of %d s\n", app.pause_left);
  char detail[192];
  std::snprintf(detail, sizeof detail,
                "Its process ended %zu times within the last minute; the last time, %s. Your "
                "library is untouched.",
                app.reloads.recent(now) + 1, why);
  gtk_label_set_text(app.stopped_detail, detail);
  show_countdown(app);
  gtk_stack_set_visible_child_name(app.pages, kStoppedChild);
  // Enter or the space bar loads the page at once, as a click on the button does.
  gtk_widget_grab_focus(app.stopped_button);
  if (app.pause_timer != 0) g_source_remove(app.pause_timer);
  app.pause_timer = g_timeout_add_seconds(1, on_pause_tick, &app);
}

// The page runs in a process of its own; when that process ends, the window is left without
// its page. Say why on standard error, so a blank window is never left unexplained, and when
// it ended by a fault, load the page again: it starts afresh and reloads the library, whose
// data the page's process never held. A page that keeps ending is loaded again only a few
// times a minute, and otherwise after a pause, with a notice in the window meanwhile.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  const char* why = "it ended on request";
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "it crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "it exceeded its memory limit";
  std::fprintf(stderr, "ZELVO: the page's web process ended: %s\n", why);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!app.reloads.take(ReloadBudget::Clock::now())) {
    std::fprintf(stderr,
                 "ZELVO: the page is not loaded again: it was loaded again %zu times within "
                 "the last minute\n",
                 app.reloads.per_minute());
    pause_page(app, why);
    return;
  }
  std::fprintf(stderr, "ZELVO: the page is loaded again\n");
  webkit_web_view_load_uri(view, app.interface_url.c_str());
}

// What stands in the window while the page pauses: in the page's own colours, since it takes
// the page's place.
GtkWidget* stopped_notice(ShellApp& app) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".zelvo-stopped { background-color: #07070a; color: #e6e6ec; }"
                                  ".zelvo-stopped .title { font-size: 20px; font-weight: bold; }"
                                  ".zelvo-stopped label { margin: 4px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(inner, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "zelvo-stopped");
  GtkWidget* title = gtk_label_new("The page stopped");
  gtk_style_context_add_class(gtk_widget_get_style_context(title), "title");
  GtkWidget* detail = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(detail), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(detail), 60);
  gtk_label_set_justify(GTK_LABEL(detail), GTK_JUSTIFY_CENTER);
  GtkWidget* countdown = gtk_label_new(nullptr);
  GtkWidget* now = gtk_button_new_with_label("Load the page now");
  gtk_widget_set_halign(now, GTK_ALIGN_CENTER);
  g_signal_connect(now, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto& app = *static_cast<ShellApp*>(data);
                     app.reloads.record(ReloadBudget::Clock::now());
                     load_page_again(app);
                   }),
                   &app);
  for (GtkWidget* child : {title, detail, countdown, now}) {
    gtk_box_pack_start(GTK_BOX(inner), child, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), inner, TRUE, TRUE, 0);
  app.stopped_detail = GTK_LABEL(detail);
  app.stopped_countdown = GTK_LABEL(countdown);
  app.stopped_button = now;
  return box;
}

// Once the page has drawn its first screen after a load (its module has filled the root and
// two frames have passed) and the window has put that frame on the display, the program says
// so on standard error: whoever started it may then show the window as ready.
constexpr const char kDrawnScript[] =
    "await document.fonts.ready;"
    "while (!document.getElementById('root')?.firstElementChild)"
    "  await new Promise((done) => setTimeout(done, 50));"
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

void on_window_painted(GdkFrameClock* clock, gpointer) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_window_painted),
                                       nullptr);
  // The display has the frame once it has taken every request made so far.
  gdk_display_sync(gdk_display_get_default());
  std::fprintf(stderr, "ZELVO: the page is shown\n");
}

void on_page_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {  // the page went before it drew: its next load says so instead
    g_error_free(error);
    return;
  }
  g_object_unref(value);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(app.window));
  if (clock == nullptr) return;
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_window_painted),
                                       nullptr);
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_window_painted), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(app.window));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kDrawnScript, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_page_drawn, data);
}

std::expected<void, std::string> create_window(ShellApp& app, const WindowConfig& config) {
  app.interface_url = std::string(kAppOrigin) + "/" + config.url;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge object, the preview token and the bridge key go to the interface page's top
  // frame and to no other page or frame.
  const std::string script = bridge_script(app.media->base_url(), app.bridge_key);
  const char* const interface_only[] = {app.interface_url.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, interface_only, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_name(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, handler_name.c_str(), nullptr)) {
    g_object_unref(content);
    return std::unexpected(std::string("the command bridge cannot be installed"));
  }
  g_signal_connect(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_bridge_message), &app);

  // Previews start from a click but play only once the bridge answers.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
#ifdef ZELVO_AUTOMATION
  constexpr gboolean kAutomated = TRUE;
#else
  constexpr gboolean kAutomated = FALSE;
#endif
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context, "user-content-manager", content,
      "website-policies", policies, "is-controlled-by-automation", kAutomated, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  if (view_widget == nullptr) return std::unexpected(std::string("the web view cannot be created"));
  app.view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &app);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), &app);
#ifdef ZELVO_AUTOMATION
  // The window test ends the page's process by request, as the program itself would, to see
  // that the page is then left ended. SIGUSR2, since JavaScriptCore's collector suspends
  // threads with SIGUSR1: a handler of ours on it would leave the collector waiting for ever.
  g_unix_signal_add(
      SIGUSR2,
      +[](gpointer data) -> gboolean {
        webkit_web_view_terminate_web_process(static_cast<ShellApp*>(data)->view);
        return G_SOURCE_CONTINUE;
      },
      &app);
#endif
  // The shell takes drops itself, and the interface uses none: the view is no drop target,
  // so a dropped file neither reaches the page nor opens in the view.
  gtk_drag_dest_unset(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(app.view);
  webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
#ifdef ZELVO_AUTOMATION
  // The page's console goes to standard output, where a test that fails shows it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  app.window = GTK_WINDOW(window);
  gtk_window_set_title(app.window, config.title.c_str());
  gtk_window_set_default_size(app.window, config.inner_size.width, config.inner_size.height);
  gtk_window_set_resizable(app.window, config.resizable);
  gtk_window_set_decorated(app.window, config.decorations);
  gtk_window_set_deletable(app.window, config.closable);
  gtk_window_set_accept_focus(app.window, config.focus);
  GdkPixbuf* icon = window_icon(app.ctx->icon);
  gtk_window_set_icon(app.window, icon);
  g_object_unref(icon);
  // The minimum applies to the page area, which is the window's inner size.
  gtk_widget_set_size_request(view_widget, config.min_inner_size.width,
                              config.min_inner_size.height);
  GtkWidget* pages = gtk_stack_new();
  app.pages = GTK_STACK(pages);
  gtk_stack_add_named(app.pages, view_widget, kPageChild);
  gtk_stack_add_named(app.pages, stopped_notice(app), kStoppedChild);
  gtk_container_add(GTK_CONTAINER(window), pages);
  // The last window closing ends the loop; nothing keeps the application alive.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);

#ifdef ZELVO_AUTOMATION
  // The driver ends its session by closing the page.
  g_signal_connect(view_widget, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window);
#endif

  webkit_web_view_load_uri(app.view, app.interface_url.c_str());
  if (config.visible) gtk_widget_show_all(window);
  gtk_stack_set_visible_child_name(app.pages, kPageChild);
  return {};
}

gboolean ready_step(gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  for (const WindowConfig& config : app.ctx->config.windows) {
    if (!config.create_at_start) continue;
    if (auto made = create_window(app, config); !made) {
      (*app.on_fault)("Failed to setup app: " + made.error());
      return G_SOURCE_REMOVE;
    }
  }
  if (auto setup = app.builder.setup(library::AppHandle::platform()); !setup) {
    (*app.on_fault)("Failed to setup app: error encountered during setup hook: " + setup.error());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void ShellAppDeleter::operator()(ShellApp* app) const { delete app; }

std::expected<ShellAppPtr, std::string> build_shell(ShellBuilder builder,
                                                    std::unique_ptr<AppContext> ctx) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("failed to initialize GTK (no display)"));
  }
  // Under a software-only GL the page's process would paint its tiles through Mesa's software
  // rasterizer on GL threads of its own, where it has been seen to fault; WebKit's CPU
  // painting draws the same page without them. The page's process reads the setting when it
  // starts; it is set before the shell starts any thread of its own, and a value the user
  // set is kept.
  if (display_gl_is_software_only()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  ShellAppPtr app(new ShellApp());
  app->builder = std::move(builder);
  app->ctx = std::move(ctx);

  auto media = MediaServer::start(std::string(kAppOrigin));
  if (!media) return std::unexpected("the local-file server cannot start: " + media.error());
  app->media = std::move(*media);
  auto key = random_token();
  if (!key) return std::unexpected("the command bridge has no key: " + key.error());
  app->bridge_key = std::move(*key);

  app->web_context = webkit_web_context_new();
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(app->web_context, scheme.c_str(), on_scheme_request,
                                         app.get(), nullptr);
  // Nothing is ever saved from the view.
  g_signal_connect(app->web_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
#ifdef ZELVO_AUTOMATION
  // A WebDriver session drives the one existing view.
  webkit_web_context_set_automation_allowed(app->web_context, TRUE);
  g_signal_connect(
      app->web_context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                           return static_cast<ShellApp*>(data)->view;
                         }),
                         data);
      }),
      app.get());
#endif
  return app;
}

int run_shell(ShellApp& app, const std::function<void(const std::string&)>& on_fault) {
  app.on_fault = &on_fault;
  g_idle_add_full(G_PRIORITY_HIGH, ready_step, &app, nullptr);
  gtk_main();
  return 0;
}

}  // namespace zelvo::shell
