/*
 * Reads command arguments out of an IPC payload by key. find locates the key in a JSON object
 * body, a converter turns its value into a track id, a text or a list of either, and value wraps
 * the converter's reason into the "invalid args" text that names the key and the command. Reasons
 * follow one pattern, "invalid type: <described value>, expected <what>", so a string where an id
 * belongs reads "invalid type: string \"a\", expected i64".
 */
#include "library/commands/args.hpp"

#include <limits>

#include "base/expected.hpp"
#include "base/json_writer.hpp"

namespace zelvo::library {
namespace {

using nlohmann::json;

// How a JSON value is named in a reason ("string \"x\"", "floating point `7.5`", ...).
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + base::format_double(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + base::json_string(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Reached for the library's remaining value types, such as binary values.
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectI64 = "i64";
constexpr std::string_view kExpectSequence = "a sequence";

// A track id: a JSON integer within the signed 64-bit range; the reason when it is not.
std::expected<std::int64_t, std::string> to_track_id(const json& v) {
  // The library counts unsigned values as integers too, so they are excluded here and
  // range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    // A value above the signed maximum, such as 9223372036854775808, has the right type but is out
    // of range, hence "invalid value" rather than "invalid type".
    return std::unexpected("invalid value: " + describe(v) + ", expected " +
                           std::string(kExpectI64));
  }
  return std::unexpected(invalid_type(v, kExpectI64));
}

std::expected<std::string, std::string> to_text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, kExpectString));
  return v.get<std::string>();
}

// An array with every element converted by `convert`; the first element that is not one
// gives the reason.
template <class Convert>
auto to_list(const json& v, Convert convert)
    -> std::expected<std::vector<typename std::invoke_result_t<Convert, const json&>::value_type>,
                     std::string> {
  if (!v.is_array()) return std::unexpected(invalid_type(v, kExpectSequence));
  std::vector<typename std::invoke_result_t<Convert, const json&>::value_type> items;
  // Space for every element is reserved up front, and a failing element discards the partial list.
  items.reserve(v.size());
  for (const json& element : v) {
    auto item = convert(element);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

template <class Convert>
auto ArgReader::value(std::string_view key, Convert convert) const {
  // A missing key stops here with find's reason; otherwise the converter's reason, for example
  // "invalid type: map, expected a sequence" for key ids, becomes "invalid args `ids` for command
  // `x`: …" through error.
  return base::and_then(find(key), [&](const json* v) {
    return base::transform_error(convert(*v),
                                 [&](const std::string& reason) { return error(key, reason); });
  });
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, command_, reason);
}

std::expected<const json*, std::string> ArgReader::find(std::string_view key) const {
  // A bytes payload holds no keys, so every lookup on it fails with this reason.
  if (std::holds_alternative<std::string>(payload_)) {
    return std::unexpected(error(key, "command " + std::string(command_) +
                                          " expected a value for key " + std::string(key) +
                                          " but the IPC call used a bytes payload"));
  }
  const json& body = std::get<json>(payload_);
  // A body that is not an object is treated as missing every key.
  if (body.is_object()) {
    if (auto it = body.find(key); it != body.end()) return &*it;
  }
  return std::unexpected(
      error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  return value(key, to_text);
}

std::expected<std::int64_t, std::string> ArgReader::track_id(std::string_view key) const {
  return value(key, to_track_id);
}

std::expected<std::vector<std::int64_t>, std::string> ArgReader::track_id_list(
    std::string_view key) const {
  // For a list, the reason is the one from the first bad element, still reported under the list's
  // key.
  return value(key, [](const json& v) { return to_list(v, to_track_id); });
}

std::expected<std::vector<std::string>, std::string> ArgReader::text_list(
    std::string_view key) const {
  return value(key, [](const json& v) { return to_list(v, to_text); });
}

}  // namespace zelvo::library
