// File-system checks and operations on paths given as text (UTF-8 bytes): the existence and
// regular-file tests the commands share, the one way the commands open a user's file for
// reading, folder creation, and the export's copy, which never overwrites and never leaves a
// partial file under a final name. A path holding a NUL byte names nothing.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "base/file_descriptor.hpp"

namespace zelvo::library {

// Metadata can be read, links followed (a folder exists as well as a file).
bool path_exists(const std::string& path);
// Exists, links followed, and is a regular file (not a folder).
bool is_regular_file_path(const std::string& path);
// Exists, links followed, and is a folder.
bool is_folder_path(const std::string& path);

// Creates the folder with every missing parent; an existing folder is no error.
std::error_code create_folders(const std::string& path);

// The error for an entry that is neither a regular file nor a folder (a pipe, a device, a
// socket); its text is "Not a regular file".
std::error_code not_regular_file_error();

// Opens `path` for reading, links followed, only when it is a regular file. Whatever is at the
// path, neither the open nor the check blocks (a pipe without a writer, a terminal, a device),
// and nothing but a regular file is ever read: a folder gives "Is a directory", any other
// kind not_regular_file_error(), otherwise the error of the open.
std::expected<base::FileDescriptor, std::error_code> open_regular_file(const std::string& path);

// Copies the content of the regular file `from` to a new file `to` that appears only complete:
// the content goes to a fresh temporary name in the target's folder (".zelvo-export-*.part",
// never an audio file name, never one that exists), locked while it is written, is flushed to
// the device, and then takes the name `to` without replacing anything. An entry already at
// `to` (a file, a folder or a link) makes the copy fail with "File exists" and is left alone.
// A copy that fails removes its temporary; one cut short by the end of the process leaves at
// most that temporary, unlocked, for remove_stale_temporaries.
std::error_code copy_file_exclusive(const std::string& from, const std::string& to);

// Removes from `folder` the temporaries that copies cut short left behind: regular files
// named exactly as copy_file_exclusive names them that no running copy, in this process or
// another, holds locked. Links, folders and every other name are left alone; nothing is
// followed. Best effort: what cannot be looked at or removed stays.
void remove_stale_temporaries(const std::string& folder);

}  // namespace zelvo::library
