// Display texts of the errors that commands pass on.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "db/error.hpp"

namespace zelvo::library {

// Before the database's text when a track's row could not be written.
inline constexpr const char* kStoreFailedPrefix = "Track konnte nicht gespeichert werden: ";

inline std::string db_error_text(const db::DbError& e) { return e.display(); }
inline std::string io_error_text(const std::error_code& e) { return e.message(); }
// "Fehler beim Kopieren von {source}: {error}".
std::string copy_error_text(std::string_view source_path, const std::error_code& e);

}  // namespace zelvo::library
