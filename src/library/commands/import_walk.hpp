// The folder import's own walk over a folder tree, and the audio files it turns into import
// candidates. The walk keeps the file system's listing order, goes depth first (a folder
// before its contents), never follows a link below the start, skips what it cannot read, and
// holds at most kMaxOpenFolders folder handles open, reading outer folders ahead when deeper.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::library {

inline constexpr std::size_t kMaxOpenFolders = 10;

// An entry's own type, links not followed.
enum class EntryKind { File, Folder, Link, Other };

// Called for every entry below the start: its path (the start joined with the relative path,
// as raw bytes), its file name, and its own type.
using WalkVisitor =
    std::function<void(const std::string& path, std::string_view name, EntryKind kind)>;

// Walks the tree below `root`; `root` itself is followed when it is a link. A start that
// cannot be listed visits nothing.
void walk_folder_tree(const std::string& root, const WalkVisitor& visit);

struct ImportCandidate {
  std::string name;       // the file's stem, or "Unknown Track"
  std::string path;       // the full path as UTF-8, invalid parts replaced with U+FFFD
  std::string extension;  // lower-cased, one of the audio extensions
};

// Every plain file below `root` with an audio extension, in walk order.
std::vector<ImportCandidate> collect_import_candidates(const std::string& root);

}  // namespace zelvo::library
