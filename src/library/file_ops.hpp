// File-system checks and operations on paths given as text (UTF-8 bytes): the existence and
// regular-file tests the commands share, folder creation, and the export's copy, which never
// overwrites and never leaves a partial file behind. A path holding a NUL byte names nothing.
#pragma once

#include <string>
#include <system_error>

namespace zelvo::library {

// Metadata can be read, links followed (a folder exists as well as a file).
bool path_exists(const std::string& path);
// Exists, links followed, and is a regular file (not a folder).
bool is_regular_file_path(const std::string& path);
// Exists, links followed, and is a folder.
bool is_folder_path(const std::string& path);

// Creates the folder with every missing parent; an existing folder is no error.
std::error_code create_folders(const std::string& path);

// Copies the content of the regular file `from` to a new file `to`, created exclusively: an
// entry already at `to` (a file, a folder or a link) makes the copy fail with "File exists"
// and is left alone. A copy that fails after creating `to` removes it before returning.
std::error_code copy_file_exclusive(const std::string& from, const std::string& to);

}  // namespace zelvo::library
