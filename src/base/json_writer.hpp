// The compact JSON writer of command answers: keys in the order written, strings with only the
// quote, backslash and control characters escaped, doubles in their shortest round-trip form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::base {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Keys are the program's own field names, plain ASCII, so they need no escaping.
  JsonWriter& key(std::string_view name) {
    if (need_comma_) out_ += ',';
    out_ += '"';
    out_.append(name);
    out_.append("\":", 2);
    need_comma_ = false;
    return *this;
  }

  JsonWriter& null() {
    separate();
    out_.append("null", 4);
    return *this;
  }
  JsonWriter& boolean(bool v);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& number(double v);  // null when not finite
  JsonWriter& string(std::string_view v);
  JsonWriter& string(const std::string& v) { return string(std::string_view(v)); }
  JsonWriter& string(const char* v) { return string(std::string_view(v)); }
  JsonWriter& number(const std::optional<double>& v) { return v ? number(*v) : null(); }
  JsonWriter& string(const std::optional<std::string>& v) { return v ? string(*v) : null(); }

  void reserve(std::size_t n) { out_.reserve(n); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }
  std::string out_;
  bool need_comma_ = false;
};

// Shortest text that reads back as the same double; whole numbers keep ".0" (128.0).
std::string format_double(double v);
void append_double(std::string& out, double v);
// A JSON string literal; invalid UTF-8 is replaced with U+FFFD so writing never fails.
void append_json_string(std::string& out, std::string_view v);
std::string json_string(std::string_view v);

}  // namespace zelvo::base
