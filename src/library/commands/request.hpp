// A command request as the shell delivers it: name, arguments, application handle, and the
// responder that answers the caller exactly once.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "library/app_handle.hpp"

namespace zelvo::library {

// A command's outcome: the answer as JSON text, or one error text.
using CommandResult = std::expected<std::string, std::string>;

class Responder {
 public:
  using Callback = std::function<void(CommandResult)>;
  // Takes a successful track-list answer written in the table form (TrackListForm::Table).
  using TableCallback = std::function<void(std::string)>;

  // A responder with `table` decodes track lists in the table form; every other responder
  // gets them as objects.
  explicit Responder(Callback callback, TableCallback table = {})
      : callback_(std::move(callback)), table_(std::move(table)) {}
  Responder(Responder&& other) noexcept
      : callback_(std::move(other.callback_)),
        table_(std::move(other.table_)),
        answered_(other.answered_) {
    other.answered_ = true;
  }
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Answers once; a second answer is a programming error (asserted in debug builds,
  // dropped otherwise).
  void answer(CommandResult result);
  void succeed(std::string json) { answer(std::move(json)); }
  void fail(std::string text) { answer(std::unexpected(std::move(text))); }
  bool takes_tables() const { return static_cast<bool>(table_); }
  // Answers once with a track list in the table form; only for a responder that takes it.
  void succeed_table(std::string json);
  bool answered() const { return answered_; }

 private:
  Callback callback_;
  TableCallback table_;
  bool answered_ = false;
};

// The request body: a JSON value (normally an object of camel-case keys) or raw bytes.
using RequestPayload = std::variant<nlohmann::json, std::string>;

struct CommandRequest {
  std::string name;
  RequestPayload payload;
  AppHandle app;
  Responder responder;
};

}  // namespace zelvo::library
