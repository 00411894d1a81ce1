// The answer writer's round trip: a value built from the input is written with JsonWriter,
// read back with nlohmann::json and compared with what was meant, number by number (bit for
// bit, -0.0 included), string by string (invalid UTF-8 as its repaired text).
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"

using nlohmann::json;
using zelvo::base::JsonWriter;

namespace {

constexpr int kMaxDepth = 6;
constexpr int kMaxItems = 8;

double take_double(FuzzedDataProvider& in) {
  return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
}

std::string expected_text(const std::string& s) {
  return zelvo::base::is_valid_utf8(s) ? s : zelvo::base::lossy_utf8(s);
}

json expected_number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Writes one value and returns what reading it back must give.
json write_value(FuzzedDataProvider& in, JsonWriter& w, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, depth < kMaxDepth ? 8 : 6)) {
    case 0:
      w.null();
      return nullptr;
    case 1: {
      const bool b = in.ConsumeBool();
      w.boolean(b);
      return b;
    }
    case 2: {
      const auto i = in.ConsumeIntegral<std::int64_t>();
      w.integer(i);
      return i;
    }
    case 3: {
      const double d = take_double(in);
      w.number(d);
      return expected_number(d);
    }
    case 4: {
      // The optional forms: absent is null.
      if (in.ConsumeBool()) {
        std::optional<double> d;
        if (in.ConsumeBool()) d = take_double(in);
        w.number(d);
        return d ? expected_number(*d) : json(nullptr);
      }
      std::optional<std::string> s;
      if (in.ConsumeBool()) s = in.ConsumeRandomLengthString(64);
      w.string(s);
      return s ? json(expected_text(*s)) : json(nullptr);
    }
    case 5:
    case 6: {
      const std::string s = in.ConsumeRandomLengthString(256);
      w.string(s);
      return expected_text(s);
    }
    case 7: {
      json a = json::array();
      w.begin_array();
      const int n = in.ConsumeIntegralInRange<int>(0, kMaxItems);
      for (int i = 0; i < n; ++i) a.push_back(write_value(in, w, depth + 1));
      w.end_array();
      return a;
    }
    default: {
      json o = json::object();
      w.begin_object();
      const int n = in.ConsumeIntegralInRange<int>(0, kMaxItems);
      for (int i = 0; i < n; ++i) {
        const std::string key = "k" + std::to_string(i);
        w.key(key);
        o[key] = write_value(in, w, depth + 1);
      }
      w.end_object();
      return o;
    }
  }
}

// Equal, with a double only equal to a double of the same bits (the writer must keep the
// fraction point so that 128.0 does not come back as the integer 128).
bool same(const json& got, const json& want) {
  if (want.is_number_float()) {
    return got.is_number_float() && std::bit_cast<std::uint64_t>(got.get<double>()) ==
                                        std::bit_cast<std::uint64_t>(want.get<double>());
  }
  if (want.is_number_integer()) {
    return got.is_number_integer() && !got.is_number_float() && got == want;
  }
  if (want.is_array()) {
    if (!got.is_array() || got.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!same(got[i], want[i])) return false;
    }
    return true;
  }
  if (want.is_object()) {
    if (!got.is_object() || got.size() != want.size()) return false;
    for (const auto& [key, value] : want.items()) {
      auto it = got.find(key);
      if (it == got.end() || !same(*it, value)) return false;
    }
    return true;
  }
  return got == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  JsonWriter w;
  const json want = write_value(in, w, 0);
  const std::string& text = w.text();

  const json got = json::parse(text, nullptr, false);
  ZELVO_FUZZ_EXPECT(!got.is_discarded(), text);
  ZELVO_FUZZ_EXPECT(same(got, want), text);
  // A double on its own, through both entry points.
  if (size >= 8) {
    double v;
    std::memcpy(&v, data, sizeof v);
    const std::string alone = zelvo::base::format_double(v);
    if (std::isfinite(v)) {
      const json back = json::parse(alone, nullptr, false);
      ZELVO_FUZZ_EXPECT(back.is_number_float(), alone);
      ZELVO_FUZZ_EXPECT(
          std::bit_cast<std::uint64_t>(back.get<double>()) == std::bit_cast<std::uint64_t>(v),
          alone);
    }
  }
  return 0;
}
