#include "library/commands/import_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/utf8.hpp"
#include "library/path_names.hpp"

namespace zelvo::library {
namespace {

constexpr const char* kUnknownTrackName = "Unknown Track";

struct Entry {
  std::string name;
  EntryKind kind;
};

// One folder being listed: through its open handle, or from the entries read ahead after the
// handle was closed to stay within the open-handle limit.
struct Level {
  std::string path;
  DIR* dir = nullptr;
  std::vector<Entry> ahead;
  std::size_t next = 0;

  Level(std::string p, DIR* d) : path(std::move(p)), dir(d) {}
  Level(Level&& o) noexcept
      : path(std::move(o.path)), dir(o.dir), ahead(std::move(o.ahead)), next(o.next) {
    o.dir = nullptr;
  }
  Level& operator=(Level&&) = delete;
  ~Level() { close(); }

  void close() {
    if (dir != nullptr) ::closedir(dir);
    dir = nullptr;
  }
};

std::optional<EntryKind> kind_of(DIR* dir, const dirent& e) {
  switch (e.d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  // Some file systems do not report the type in the listing; ask for the entry's own.
  struct stat st;
  if (::fstatat(::dirfd(dir), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// The next entry of an open handle; none at the end or at a listing error (the rest of
// that folder is then given up). Entries whose type cannot be read are skipped.
std::optional<Entry> read_entry(DIR* dir) {
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) return std::nullopt;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (auto kind = kind_of(dir, *e)) return Entry{e->d_name, *kind};
  }
}

std::optional<Entry> next_entry(Level& level) {
  if (level.dir != nullptr) {
    auto e = read_entry(level.dir);
    if (!e) level.close();
    return e;
  }
  if (level.next < level.ahead.size()) return std::move(level.ahead[level.next++]);
  return std::nullopt;
}

void read_ahead(Level& level) {
  if (level.dir == nullptr) return;
  while (auto e = read_entry(level.dir)) level.ahead.push_back(std::move(*e));
  level.close();
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Opens a subfolder without following a link that may have replaced it since it was listed.
DIR* open_subfolder(const Level& parent, const std::string& path, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = parent.dir != nullptr ? ::openat(::dirfd(parent.dir), name.c_str(), kFlags)
                                       : ::open(path.c_str(), kFlags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return dir;
}

}  // namespace

void walk_folder_tree(const std::string& root, const WalkVisitor& visit) {
  DIR* start = ::opendir(root.c_str());
  if (start == nullptr) return;
  std::vector<Level> stack;
  stack.emplace_back(root, start);
  std::size_t oldest_open = 0;  // levels below this index have been read ahead

  while (!stack.empty()) {
    auto entry = next_entry(stack.back());
    if (!entry) {
      stack.pop_back();
      oldest_open = std::min(oldest_open, stack.size());
      continue;
    }
    std::string path = join(stack.back().path, entry->name);
    visit(path, entry->name, entry->kind);
    if (entry->kind != EntryKind::Folder) continue;

    if (stack.size() - oldest_open >= kMaxOpenFolders) read_ahead(stack[oldest_open++]);
    DIR* dir = open_subfolder(stack.back(), path, entry->name);
    if (dir == nullptr) continue;  // unreadable or gone: skipped without a word
    stack.emplace_back(std::move(path), dir);
  }
}

std::vector<ImportCandidate> collect_import_candidates(const std::string& root) {
  std::vector<ImportCandidate> candidates;
  walk_folder_tree(root, [&](const std::string& path, std::string_view name, EntryKind kind) {
    if (kind != EntryKind::File) return;
    std::string extension = lower_extension(name_extension(name));
    if (!is_audio_extension(extension)) return;
    const std::string_view stem = name_stem(name);
    candidates.push_back({base::is_valid_utf8(stem) ? std::string(stem) : kUnknownTrackName,
                          base::lossy_utf8(path), std::move(extension)});
  });
  return candidates;
}

}  // namespace zelvo::library
