/*
 * Parses the page's arguments for the dialog service's open, message and confirm commands and
 * shows the matching GTK dialogs. Each show function shows a modal dialog and returns at once. The
 * result comes back later through a heap-held std::function: the response handler calls it, and
 * the signal's destroy notify deletes it. picker_answer turns the chosen paths into the JSON the
 * page gets: null when nothing was chosen, a list, or one path.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "library/commands/args.hpp"

namespace zelvo::shell {
namespace {

// Every argument error uses the library's shared invalid-arguments text, which names the key and
// the command.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return library::invalid_args_text(key, command, reason);
}

// Reads an optional text option; a present value of another kind is refused.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& obj,
                                                                     std::string_view key,
                                                                     std::string_view command) {
  auto it = obj.find(key);
  // Missing and null both mean unset; an empty string still counts as a value.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(invalid(key, command, "expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> optional_flag(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  // The error always names the command "open", which is the only user of this reader.
  if (!it->is_boolean()) return std::unexpected(invalid(key, "open", "expected a boolean"));
  return it->get<bool>();
}

template <class T>
T* take(gpointer data) {
  // Only a cast: the std::function stays owned by the signal connection and is freed by its
  // destroy notify, not here.
  return static_cast<T*>(data);
}

}  // namespace

std::expected<OpenOptions, std::string> parse_open_options(const nlohmann::json& args) {
  OpenOptions out;
  // args itself must be an object. Only its "options" member may be missing or null, which yields
  // the defaults: files, a single choice, and no title, path or filters.
  if (!args.is_object()) return std::unexpected(invalid("options", "open", "expected an object"));
  auto options_it = args.find("options");
  if (options_it == args.end() || options_it->is_null()) return out;
  const nlohmann::json& options = *options_it;
  if (!options.is_object()) {
    return std::unexpected(invalid("options", "open", "expected an object"));
  }
  auto directory = optional_flag(options, "directory");
  if (!directory) return std::unexpected(directory.error());
  auto multiple = optional_flag(options, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  out.directory = *directory;
  out.multiple = *multiple;
  auto title = optional_text(options, "title", "open");
  if (!title) return std::unexpected(title.error());
  out.title = *title;
  auto default_path = optional_text(options, "defaultPath", "open");
  if (!default_path) return std::unexpected(default_path.error());
  out.default_path = *default_path;

  // Each filter must be {name: string, extensions: [strings]}. The first bad filter or extension
  // rejects the whole call, while an empty extensions list is accepted.
  if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(invalid("filters", "open", "expected a list"));
    for (const nlohmann::json& f : *filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        return std::unexpected(invalid("filters", "open", "expected {name, extensions}"));
      }
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const nlohmann::json& ext : f["extensions"]) {
        if (!ext.is_string()) {
          return std::unexpected(invalid("filters", "open", "expected extension strings"));
        }
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::expected<MessageOptions, std::string> parse_message_options(const nlohmann::json& args) {
  if (!args.is_object())
    return std::unexpected(invalid("message", "message", "expected an object"));
  auto message = args.find("message");
  if (message == args.end() || !message->is_string()) {
    return std::unexpected(invalid("message", "message", "expected a string"));
  }
  MessageOptions out{message->get<std::string>(), {}, {}, {}};
  // Each pair binds an option name to the field it fills, so the three optional texts share one
  // read and one error path.
  for (auto [key, field] : {std::pair{"title", &out.title}, std::pair{"okLabel", &out.ok_label},
                            std::pair{"cancelLabel", &out.cancel_label}}) {
    auto value = optional_text(args, key, "message");
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  return out;
}

// Example: {"/a", "/b"} gives ["/a","/b"] when multiple and "/a" otherwise; an empty list, as from
// a cancelled dialog, gives null.
nlohmann::json picker_answer(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return nullptr;
  if (multiple) return paths;
  return paths.front();
}

std::string picker_answer_text(const std::vector<std::string>& paths, bool multiple) {
  // Compact output. The replace handler turns file names that are not valid UTF-8 into replacement
  // characters instead of letting dump throw.
  return picker_answer(paths, multiple)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds a case-insensitive glob: "mp3" gives "*.[mM][pP]3". Glob metacharacters are bracketed so
// they match themselves, so "a?" gives "*.[aA][?]".
std::string extension_glob(const std::string& extension) {
  std::string glob = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(c));
      glob += static_cast<char>(std::toupper(c));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += '[';
      glob += static_cast<char>(c);
      glob += ']';
    } else {
      glob += static_cast<char>(c);
    }
  }
  return glob;
}

void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title =
      options.title ? options.title->c_str() : (options.directory ? "Select Folder" : "Open File");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, action, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.default_path)
    gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
  // Filters apply only when choosing files and are ignored in folder mode. An extension "*" is
  // passed as the bare pattern, which matches every name, even one without a dot.
  if (!options.directory) {
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : extension_glob(ext).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }

  using Done = std::function<void(std::vector<std::string>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::vector<std::string> paths;
        // Any response but accept, including closing the chooser, yields an empty list, which
        // picker_answer reports as null.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          for (GSList* f = files; f != nullptr; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
          }
          // Each name is a newly allocated string. It is copied into paths first, and the list and
          // its strings are freed together here.
          g_slist_free_full(files, g_free);
        }
        (*take<Done>(data))(std::move(paths));
        // Drops the reference gtk_file_chooser_native_new returned. Once the dialog is finalised,
        // its handler is disconnected and the destroy notify deletes the std::function.
        g_object_unref(native);
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete take<Done>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const MessageOptions& options) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       options.title ? options.title->c_str() : gtk_window_get_title(parent));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const MessageOptions& options,
                         std::function<void()> done) {
  GtkWidget* dialog = message_dialog(parent, GTK_MESSAGE_INFO, options);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "Ok",
                        GTK_RESPONSE_OK);
  using Done = std::function<void()>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        (*take<Done>(data))();
        // Destroying the widget disconnects the handler, whose destroy notify then deletes the
        // std::function that was just called.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete take<Done>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

void show_confirm_dialog(GtkWindow* parent, const MessageOptions& options,
                         std::function<void(bool)> done) {
  GtkWidget* dialog = message_dialog(parent, GTK_MESSAGE_QUESTION, options);
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        options.cancel_label ? options.cancel_label->c_str() : "Cancel",
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "Ok",
                        GTK_RESPONSE_OK);
  // Enter chooses Ok. Cancel is added first, so it comes before Ok in the button row.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  using Done = std::function<void(bool)>;
  // Closing the box without a button declines.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        (*take<Done>(data))(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete take<Done>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace zelvo::shell
