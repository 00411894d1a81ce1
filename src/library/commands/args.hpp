// Decoding of command arguments by kind, with the bridge's argument error texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/commands/request.hpp"

namespace zelvo::library {

// "invalid args `{key}` for command `{command}`: {reason}", the argument error text of every
// command, the dialog commands' included.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// Each reader returns the value, or the whole argument error text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const RequestPayload& payload)
      : command_(command), payload_(payload) {}
  explicit ArgReader(const CommandRequest& r) : ArgReader(r.name, r.payload) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::int64_t, std::string> track_id(std::string_view key) const;
  std::expected<std::vector<std::int64_t>, std::string> track_id_list(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;

 private:
  // The value under `key`, or the error text for a missing key or a bytes payload.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  // The value under `key` converted by `convert` (which gives the value or the reason it is not
  // one); the reason becomes the argument error text.
  template <class Convert>
  auto value(std::string_view key, Convert convert) const;

  std::string_view command_;
  const RequestPayload& payload_;
};

}  // namespace zelvo::library
