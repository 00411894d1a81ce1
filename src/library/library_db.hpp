// Opening the library: the data folder and file, connection settings, schema, migrations and
// the unique hash index, brought up to date on every open.
#pragma once

#include <expected>
#include <string>

#include "db/connection.hpp"
#include "library/app_handle.hpp"

namespace zelvo::library {

inline constexpr const char* kLibraryFileName = "zelvo-library.sqlite3";

// An open, configured connection with a current schema, or the error text of the failing step.
std::expected<db::Connection, std::string> open_library_db(const AppHandle& app);

}  // namespace zelvo::library
