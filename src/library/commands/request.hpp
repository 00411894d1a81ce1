// A command request as the shell delivers it: name, arguments, application handle, and the
// responder that answers the caller exactly once.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "library/app_handle.hpp"
#include "library/library_json.hpp"

namespace zelvo::library {

// A command's outcome: the answer as JSON text, or one error text.
using CommandResult = std::expected<std::string, std::string>;

class Responder {
 public:
  using Callback = std::function<void(CommandResult)>;

  explicit Responder(Callback callback) : callback_(std::move(callback)) {}
  Responder(Responder&& other) noexcept
      : callback_(std::move(other.callback_)), answered_(other.answered_) {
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
  bool answered() const { return answered_; }

 private:
  Callback callback_;
  bool answered_ = false;
};

// The request body: a JSON value (normally an object of camel-case keys) or raw bytes.
using RequestPayload = std::variant<nlohmann::json, std::string>;

struct CommandRequest {
  std::string name;
  RequestPayload payload;
  AppHandle app;
  Responder responder;
  // The form of an answer that is a track list (see answers_track_list); the caller chooses it.
  TrackListForm track_list_form = TrackListForm::Objects;
};

}  // namespace zelvo::library
