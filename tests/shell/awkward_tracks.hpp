// A library whose answer is written by several threads and holds what JSON escapes, non-ASCII
// text, a NUL, numbers of every form the writer makes and absent values: for the tests that
// compare what the page gets with the native object form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace zelvo::testing {

// Adds 3,000 such tracks; every seventh is named `odd_name` with its number.
inline void add_awkward_tracks(db::Connection& conn, const std::string& odd_name) {
  ASSERT_TRUE(conn.execute("BEGIN"));
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = i % 7 == 0 ? odd_name + n : "Track " + n;
    const std::string key = std::string("k\0", 2) + n;
    auto r = conn.execute(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,duration_seconds,bpm,"
        "energy,drive,brightness,bass,track_key,genre,sonic_character) VALUES("
        "?1,'/m/Beyonc'||char(233,9,34,92,8240,127911)||?2,'mp3','t','t',?3,?4,-0.0,1e-7,"
        "1e300*1e300,?5,?6,?7,NULL)",
        {std::string_view(name), std::string_view(n), i * 1.5,
         i % 3 ? db::Param(120.0 + i / 7.0) : db::Param(std::nullopt),
         static_cast<std::int64_t>(i) * 1000000007, std::string_view(key),
         i % 2 ? db::Param(std::string_view("TECHNO")) : db::Param(std::nullopt)});
    ASSERT_TRUE(r) << r.error().display();
  }
  ASSERT_TRUE(conn.execute("COMMIT"));
}

}  // namespace zelvo::testing
