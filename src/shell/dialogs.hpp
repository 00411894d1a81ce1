// The dialog service: folder and file pickers, message box and yes-or-no question, shown as
// native GTK dialogs that answer through a callback without blocking the main loop.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zelvo::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenOptions {
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// "plugin:dialog|open" takes {"options": {...}}; "message" and "confirm" take
// {"message": TEXT, "title"?: TEXT, "okLabel"?: TEXT, "cancelLabel"?: TEXT}.
std::expected<OpenOptions, std::string> parse_open_options(const nlohmann::json& args);
std::expected<MessageOptions, std::string> parse_message_options(const nlohmann::json& args);

// The picker's answer: null when nothing was chosen, one path, or a list when `multiple`.
nlohmann::json picker_answer(const std::vector<std::string>& paths, bool multiple);

// The picker's answer as the JSON text sent to the page. File names are bytes, not always
// UTF-8: an invalid byte becomes U+FFFD instead of ending the program inside GTK's callback.
std::string picker_answer_text(const std::vector<std::string>& paths, bool multiple);

// A case-insensitive file-name glob for one extension: "mp3" -> "*.[mM][pP]3".
std::string extension_glob(const std::string& extension);

void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(std::vector<std::string>)> done);
void show_message_dialog(GtkWindow* parent, const MessageOptions& options,
                         std::function<void()> done);
void show_confirm_dialog(GtkWindow* parent, const MessageOptions& options,
                         std::function<void(bool)> done);

}  // namespace zelvo::shell
