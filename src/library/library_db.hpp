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

// For a transaction that changes rows all over a large table: lets the connection hold up to
// 64 MiB of pages (the engine's default is 2 MB), so that changed pages are written to the log
// once at the commit instead of being spilled early and written again when changed again. The
// memory is taken only as pages are used; nothing in the file changes.
void use_large_page_cache(db::Connection& conn);

}  // namespace zelvo::library
