#include "library/commands/args.hpp"

#include <limits>

#include "base/json_writer.hpp"

namespace zelvo::library {
namespace {

using nlohmann::json;

// How a JSON value is named in a reason ("string \"x\"", "floating point `7.5`", ...).
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + base::format_double(v.get<double>()) + "`";
    case json::value_t::string: return "string " + base::json_string(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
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
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::unexpected("invalid value: " + describe(v) + ", expected " + std::string(kExpectI64));
  }
  return std::unexpected(invalid_type(v, kExpectI64));
}

}  // namespace

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += reason;
  return text;
}

std::expected<const json*, std::string> ArgReader::find(std::string_view key) const {
  if (std::holds_alternative<std::string>(payload_)) {
    return std::unexpected(error(key, "command " + std::string(command_) + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
  }
  const json& body = std::get<json>(payload_);
  if (body.is_object()) {
    if (auto it = body.find(key); it != body.end()) return &*it;
  }
  return std::unexpected(
      error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  auto v = find(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(error(key, invalid_type(**v, kExpectString)));
  return (*v)->get<std::string>();
}

std::expected<std::int64_t, std::string> ArgReader::track_id(std::string_view key) const {
  auto v = find(key);
  if (!v) return std::unexpected(v.error());
  auto id = to_track_id(**v);
  if (!id) return std::unexpected(error(key, id.error()));
  return *id;
}

std::expected<std::vector<std::int64_t>, std::string> ArgReader::track_id_list(
    std::string_view key) const {
  auto v = find(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(error(key, invalid_type(**v, kExpectSequence)));
  std::vector<std::int64_t> ids;
  ids.reserve((*v)->size());
  for (const json& element : **v) {
    auto id = to_track_id(element);
    if (!id) return std::unexpected(error(key, id.error()));
    ids.push_back(*id);
  }
  return ids;
}

std::expected<std::vector<std::string>, std::string> ArgReader::text_list(
    std::string_view key) const {
  auto v = find(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(error(key, invalid_type(**v, kExpectSequence)));
  std::vector<std::string> texts;
  texts.reserve((*v)->size());
  for (const json& element : **v) {
    if (!element.is_string()) return std::unexpected(error(key, invalid_type(element, kExpectString)));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace zelvo::library
