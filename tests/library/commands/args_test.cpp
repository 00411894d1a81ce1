/*
 * Tests ArgReader, which reads named arguments from a RequestPayload. Every failure text starts
 * with the key and the command, then names the kind of JSON found and the type expected. Cases
 * cover the 64-bit id bounds, non-integer kinds, missing keys, the text and list readers, and a
 * bytes payload, which has no keys to read.
 */
#include "library/commands/args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace zelvo::library;
using nlohmann::json;

namespace {

TEST(ArgumentDecoding, TrackIdAndTextKinds) {
  const std::string prefix = "invalid args `trackId` for command `update_track_key`: ";
  struct Case {
    std::string body;
    std::string expected;  // a number, or the whole error text
  };
  // The accepted range is -2^63 to 2^63 - 1. 2^63 is one past the top and reports an invalid
  // value, not an invalid type. Any JSON float is refused, even an integral 7.0.
  const Case cases[] = {
      {R"({"trackId": 7})", "7"},
      {R"({"trackId": -9223372036854775808})", "-9223372036854775808"},
      {R"({"trackId": 9223372036854775807})", "9223372036854775807"},
      {R"({"trackId": "7"})", prefix + "invalid type: string \"7\", expected i64"},
      {R"({"trackId": 7.5})", prefix + "invalid type: floating point `7.5`, expected i64"},
      {R"({"trackId": 7.0})", prefix + "invalid type: floating point `7.0`, expected i64"},
      {R"({"trackId": 9223372036854775808})",
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"trackId": null})", prefix + "invalid type: null, expected i64"},
      {R"({"trackId": true})", prefix + "invalid type: boolean `true`, expected i64"},
      {R"({"trackKey": "8A"})", prefix + "command update_track_key missing required key trackId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const RequestPayload payload = json::parse(c.body);
    const auto id = ArgReader("update_track_key", payload).track_id("trackId");
    // The id or the error text is turned into one string, so a single comparison covers both
    // outcomes.
    EXPECT_EQ(id ? std::to_string(*id) : id.error(), c.expected);
  }

  // An empty string is valid text, while a number or null under a text key is refused.
  const RequestPayload texts = json::parse(R"({"path": "", "genre": 5, "subgenre": null})");
  const ArgReader reader("update_track_genre", texts);
  EXPECT_EQ(reader.text("path").value_or("?"), "");
  EXPECT_EQ(reader.text("genre").error(),
            "invalid args `genre` for command `update_track_genre`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(reader.text("subgenre").error(),
            "invalid args `subgenre` for command `update_track_genre`: invalid type: null, "
            "expected a string");
}

TEST(ArgumentDecoding, ListsAndBytesPayload) {
  // Empty lists and empty strings inside a list are accepted.
  const RequestPayload good = json::parse(R"({"trackIds": [], "categories": ["WARM-UP", ""]})");
  EXPECT_TRUE(ArgReader("x", good).track_id_list("trackIds")->empty());
  EXPECT_EQ(*ArgReader("x", good).text_list("categories"),
            (std::vector<std::string>{"WARM-UP", ""}));

  // The list error names the first bad element, 2.5, and the later "3" is not reported.
  const RequestPayload bad = json::parse(R"({"trackIds": [1, 2.5, "3"], "categories": "PEAK"})");
  EXPECT_EQ(ArgReader("apply_smart_sort", bad).track_id_list("trackIds").error(),
            "invalid args `trackIds` for command `apply_smart_sort`: invalid type: floating "
            "point `2.5`, expected i64");
  EXPECT_EQ(ArgReader("export_sorted_tracks", bad).text_list("categories").error(),
            "invalid args `categories` for command `export_sorted_tracks`: invalid type: string "
            "\"PEAK\", expected a sequence");

  // A string payload is the bytes form, so reading any key from it fails.
  const RequestPayload bytes = std::string("\x01\x02");
  EXPECT_EQ(ArgReader("file_exists", bytes).text("path").error(),
            "invalid args `path` for command `file_exists`: command file_exists expected a value "
            "for key path but the IPC call used a bytes payload");
}

}  // namespace
