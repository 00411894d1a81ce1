#include "backup_integrity/check.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/file_descriptor.hpp"
#include "base/utf8.hpp"
#include "db/connection.hpp"

namespace zelvo::backup_integrity {
namespace {

// Only read access and no create flag: the file under check must never change. URI names
// still apply because the engine is built with them on; the engine itself refuses a URI that
// asks for more than read-only access.
constexpr int kOpenFlags = SQLITE_OPEN_READONLY;
constexpr const char* kExclusiveLockingSql = "PRAGMA locking_mode=EXCLUSIVE";

std::string_view decoded_argument(const char* arg, const char* what) {
  const std::string_view text(arg);
  if (!base::is_valid_utf8(text)) {
    throw InternalFault(std::string(what) + " is not valid UTF-8");
  }
  return text;
}

void write_output_line(std::string_view text) {
  std::string line(kOutputPrefix);
  line.append(text);
  line.push_back('\n');
  errno = 0;
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed here so the line is out before any error report on standard error.
  if (written != line.size() || std::fflush(stdout) != 0) {
    const int err = errno;
    throw InternalFault(std::string("failed writing to stdout: ") +
                        (err != 0 ? std::strerror(err) : "write error"));
  }
}

constexpr std::string_view kUriScheme = "file:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The file under check and how the engine is to be given it. The engine resolves the name it
// is given (links, "..", a relative path) before it opens the file, and looks for the log and
// its index beside the file it resolved to, not beside a link. So the path is resolved once,
// by the engine's own resolution, the check looks beside that file, and the engine is given
// that resolved name: what the check looks at and what the engine reads are the same files.
struct Target {
  std::string file;   // absolute, without links
  std::string query;  // a URI's query parameters, without "?" and without its choice of VFS
  bool uri = false;
};

// The default VFS's resolution of a file name, which the engine applies when it opens it;
// nothing when it fails (a loop of links, a name too long), which the engine reports itself.
std::optional<std::string> resolved_by_engine(const std::string& name) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::string out(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  const int rc = vfs->xFullPathname(vfs, name.c_str(), vfs->mxPathname + 1, out.data());
  // A name that went through a link resolves with a code of its own, an ok one.
  if ((rc & 0xff) != SQLITE_OK) return std::nullopt;
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Whether a VFS a URI names is one of the engine's own VFSs for files on disk, which read the
// same file as the default one and differ only in how they lock it. One of them locks by
// creating a folder beside the file, another by taking a write lock: the check reads through
// the VFS it chooses itself, which writes nothing.
bool reads_files_as_default(const std::string& name) {
  sqlite3_vfs* named = sqlite3_vfs_find(name.c_str());
  sqlite3_vfs* fallback = sqlite3_vfs_find(nullptr);
  return named != nullptr && fallback != nullptr && named->xOpen == fallback->xOpen;
}

// The file a path names, resolved, with a URI's query parameters (read the way the engine
// reads a URI: an empty or "localhost" authority, the path up to "?" or "#", the parameters up
// to "#"). Nothing when the path names no file the check can look at: an empty path or "file:"
// alone (a temporary database), ":memory:", a URI the engine refuses, or one that chooses a
// VFS that is not for files on disk (the memory VFS). Those are opened as given, and the
// engine answers for them.
std::optional<Target> target_of(std::string_view path) {
  Target target;
  std::string file;
  if (!path.starts_with(kUriScheme)) {
    file = std::string(path);
  } else {
    target.uri = true;
    std::string_view rest = path.substr(kUriScheme.size());
    if (rest.starts_with("//")) {
      const std::size_t end = rest.find('/', 2);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view authority = rest.substr(2, end - 2);
      if (!authority.empty() && authority != "localhost") return std::nullopt;
      rest = rest.substr(end);
    }
    rest = rest.substr(0, rest.find('#'));
    const std::size_t query = rest.find('?');
    file = percent_decoded(rest.substr(0, query));
    // The engine takes the last choice of VFS when there are several.
    std::optional<std::string> vfs;
    if (query != std::string_view::npos) {
      std::string_view parameters = rest.substr(query + 1);
      while (!parameters.empty()) {
        const std::string_view parameter = parameters.substr(0, parameters.find('&'));
        parameters.remove_prefix(std::min(parameters.size(), parameter.size() + 1));
        const std::size_t equals = std::min(parameter.find('='), parameter.size());
        if (percent_decoded(parameter.substr(0, equals)) == "vfs") {
          vfs = percent_decoded(parameter.substr(std::min(equals + 1, parameter.size())));
          continue;
        }
        if (!target.query.empty()) target.query += '&';
        target.query += parameter;
      }
    }
    if (vfs && !reads_files_as_default(*vfs)) return std::nullopt;
  }
  if (file == ":memory:") return std::nullopt;
  auto resolved = resolved_by_engine(file);
  if (!resolved) return std::nullopt;
  target.file = std::move(*resolved);
  return target;
}

// What a look at the file before the engine opens it found.
enum class FileKind { Unknown, NotRegular, RollbackJournal, WriteAheadLog };

// Opens the file without blocking (a pipe or a device at the path must not hang the check)
// and takes its type from the open descriptor; for a regular file also its journal mode from
// the header. Unknown when it cannot be opened: the engine then reports that in its words.
FileKind look_at(const std::string& file) {
  if (file.empty() || file.find('\0') != std::string::npos) return FileKind::Unknown;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FileKind::Unknown;
  struct stat st;
  FileKind kind = FileKind::NotRegular;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Header bytes 18 and 19, the read and write format versions, are 2 in WAL mode.
    unsigned char header[20];
    const bool wal = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     header[18] == 2 && header[19] == 2;
    kind = wal ? FileKind::WriteAheadLog : FileKind::RollbackJournal;
  }
  ::close(fd);
  return kind;
}

// What can be seen from outside of one file at a path: whether it is there, which file it is,
// its size and when it was last written.
struct FileSeen {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileSeen& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileSeen seen_at(const std::string& file) {
  FileSeen seen;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return seen;
  seen.exists = true;
  seen.device = st.st_dev;
  seen.inode = st.st_ino;
  seen.size = st.st_size;
  seen.modified = st.st_mtim;
  return seen;
}

constexpr std::size_t kWalHeaderSize = 32;

// The file under check with its log and the log's shared index, as another program's writes
// would change them: a writer that opens the file the ordinary way creates the index, appends
// to the log, folds it into the file and starts the log again under a new header.
struct FilesSeen {
  FileSeen file;
  FileSeen wal;
  FileSeen shm;
  std::string wal_header;

  bool operator==(const FilesSeen&) const = default;
};

std::string header_of(const std::string& wal) {
  std::string header(kWalHeaderSize, '\0');
  const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  header.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return header;
}

FilesSeen files_seen(const std::string& file) {
  FilesSeen seen;
  if (file.empty()) return seen;
  seen.file = seen_at(file);
  seen.wal = seen_at(file + "-wal");
  seen.shm = seen_at(file + "-shm");
  if (seen.wal.exists) seen.wal_header = header_of(file + "-wal");
  return seen;
}

// Bytes past ASCII too: a link may lead to a name that is not UTF-8, which the database layer
// does not take as it stands; the engine decodes the URI back to the bytes.
std::string percent_encoded(std::string_view file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : file) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f || c == '%' || c == '?' || c == '#') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The name the engine is given for the target: its resolved file, as a "file:" URI when there
// are query parameters (the URI's own, then `parameter`), else as the plain path it is.
std::string engine_name(const Target& target, std::string_view parameter) {
  std::string query = target.query;
  if (!parameter.empty()) {
    if (!query.empty()) query += '&';
    query += parameter;
  }
  if (!target.uri && query.empty() && base::is_valid_utf8(target.file)) return target.file;
  // "file://" + an absolute path keeps a path that starts with "//" from reading as a host.
  std::string name = "file://" + percent_encoded(target.file);
  if (!query.empty()) name += "?" + query;
  return name;
}

// The engine's lock bytes on a database file: a reader holds the shared range for reading, a
// writer that changes the file itself holds it for writing.
constexpr off_t kSharedLockFirst = 0x40000000 + 2;
constexpr off_t kSharedLockSize = 510;
constexpr std::chrono::milliseconds kLockPollInterval{10};

// Takes a reader's lock on the database file the way the engine's readers hold it, on a
// descriptor of its own (an open-file-description lock, which the engine's own locks see), so
// that no other connection can change the file itself, or remove its log, while it is checked.
// A file that a writer holds is waited for as the engine waits, up to its busy timeout; false
// when it is still held then. A file system without such locks is read without one.
bool take_reader_lock(const std::string& file, base::FileDescriptor& holder) {
  holder = base::FileDescriptor(
      ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (holder.get() < 0) return true;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSharedLockFirst;
  lock.l_len = kSharedLockSize;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(db::kBusyTimeoutMs);
  while (::fcntl(holder.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno != EAGAIN && errno != EACCES) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kLockPollInterval);
  }
  return true;
}

// The engine's answer for a file that another connection holds beyond the busy timeout.
db::DbError busy() {
  return db::DbError::engine(SQLITE_BUSY, std::string(sqlite3_errstr(SQLITE_BUSY)));
}

// The byte of a log's shared index that every connection using the index holds a lock on
// while it is open (after the index's lock bytes).
constexpr off_t kIndexInUseByte = 128;

// Whether a program has the log's shared index open now. An index that none holds is a copy
// or a leftover, not to be trusted: the engine would rebuild it in place.
bool index_in_use(const std::string& shm) {
  const base::FileDescriptor fd(::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kIndexInUseByte;
  lock.l_len = 1;
  return ::fcntl(fd.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The engine's cannot-open failure for `path`, as it reports a missing file.
db::DbError cannot_open(std::string_view path) {
  return db::DbError::engine(
      SQLITE_CANTOPEN, std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + ": " + std::string(path));
}

// A connection whose main database is no file on disk: a temporary database (an empty path,
// "file:" alone) or one in memory (":memory:", "mode=memory", the memory VFS).
bool checks_no_file(db::Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (file == nullptr || *file == '\0') return true;
  sqlite3_vfs* vfs = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
      vfs == nullptr) {
    return true;
  }
  return std::string_view(vfs->zName) == "memdb";
}

// The connection of one check, and the lock that goes with it while the check runs.
struct CheckConnection {
  base::FileDescriptor reader_lock;
  db::Connection conn;
  // Whether the engine's own locks keep another program's writes out of the check's read.
  // Where they do not, the check looks afterwards whether the files changed while it ran.
  bool guarded = true;
};

// Opens the file under check read-only, in the way that writes nothing beside it or into it.
// The engine reads a log beside the file whenever there is one, whatever the file's header
// says, and left to itself it writes to do so: it creates the log's shared index ("-shm"),
// rebuilds an index that no program holds, removes a log beside an empty file, and fails on
// read-only media where it cannot create what it wants.
//
// - An empty file is an empty database; it is read immutable, so a log beside it stays.
// - A log with an index that a live program holds: the index is opened read-only and used as it
//   stands, under the engine's read locks.
// - A log without its index, or with one that no program holds (a copied backup, with or
//   without the index copied along; the engine would rebuild such an index in place): in exclusive
//   locking mode the engine builds the index in its own memory. That mode asks for a write lock,
//   which a read-only descriptor cannot take, so the VFS without locks is used, under the
//   reader's lock taken before.
// - No log, a file in WAL mode: read immutable; the engine would otherwise create the log and
//   its index, or fail on media where it cannot.
// - No log, a rollback-journal file: the ordinary way.
//
// A path that names no file to look at is opened as given. Otherwise the engine is given the
// resolved name, and told to follow no link: should a link appear on the way after the look,
// it refuses the file rather than read another one.
db::Result<CheckConnection> open_for_check(std::string_view path,
                                           const std::optional<Target>& target, FileKind kind,
                                           const FilesSeen& seen,
                                           base::FileDescriptor reader_lock) {
  std::string name(path);
  int flags = kOpenFlags;
  bool index_in_memory = false;
  bool guarded = true;
  if (target) {
    name = engine_name(*target, {});
    flags |= SQLITE_OPEN_NOFOLLOW | (name == target->file ? 0 : SQLITE_OPEN_URI);
  }
  const auto with = [&](std::string_view parameter) {
    name = engine_name(*target, parameter);
    flags |= SQLITE_OPEN_URI;
  };
  if (kind == FileKind::Unknown) {
    // The engine reports why it cannot be read.
  } else if (seen.file.size == 0) {
    with("immutable=1");
    guarded = false;
  } else if (seen.wal.exists && seen.shm.exists && index_in_use(target->file + "-shm")) {
    with("readonly_shm=1");
  } else if (seen.wal.exists) {
    with("vfs=unix-none");
    index_in_memory = true;
    guarded = false;
  } else if (kind == FileKind::WriteAheadLog && !seen.wal.exists) {
    with("immutable=1");
    guarded = false;
  }
  auto conn = db::Connection::open(name, flags, path);
  if (!conn) return std::unexpected(conn.error());
  // On close the engine folds the log into the file and removes it when it can lock the file
  // for itself, which the VFS without locks always can: a check never does that.
  if (const int rc =
          sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(db::DbError::engine(rc, std::string(sqlite3_errstr(rc))));
  }
  // Set before the first read: the log is read, and its index built, at the first read.
  if (index_in_memory) {
    if (auto set = conn->execute_batch(kExclusiveLockingSql); !set) {
      return std::unexpected(set.error());
    }
  }
  return CheckConnection{std::move(reader_lock), std::move(*conn), guarded};
}

// The first row of the integrity check, as copied text; later rows are never read.
db::Result<std::string> first_integrity_row(db::Connection& conn) {
  return conn.query_row(kIntegrityCheckSql, {},
                        [](const db::Statement& s) { return s.read_text(0); });
}

// How many times a check that another program's writes overlapped is made again before the
// file counts as held.
constexpr int kAttempts = 3;

// Calls the seam once, from inside the engine's work on the integrity check.
struct SeamCall {
  const CheckSeam* seam;
  int attempt;
  bool called = false;
};

int call_seam(void* arg) {
  auto* call = static_cast<SeamCall*>(arg);
  if (!call->called) {
    call->called = true;
    call->seam->during_check(call->attempt);
  }
  return 0;
}

// One check: the first row, or nothing when the files changed while it ran where the engine's
// locks could not keep the changes out; what it read may then mix two states of the file.
std::expected<std::optional<std::string>, CheckError> attempt_check(
    std::string_view path, const std::optional<Target>& target, const CheckSeam& seam,
    int attempt) {
  const std::string file = target ? target->file : std::string();
  const FileKind kind = look_at(file);
  if (kind == FileKind::NotRegular) {
    return std::unexpected(CheckError::database(cannot_open(path)));
  }
  // Taken before anything is looked at: from then on no writer can fold its log back in and
  // remove it, or the log and its index, so what is seen stays until the check has read.
  base::FileDescriptor reader_lock;
  if (kind != FileKind::Unknown && !take_reader_lock(file, reader_lock)) {
    return std::unexpected(CheckError::database(busy()));
  }
  const FilesSeen before = files_seen(file);
  // The connection closes when it leaves this scope, whatever the outcome.
  auto check = open_for_check(path, target, kind, before, std::move(reader_lock));
  if (!check) return std::unexpected(CheckError::database(check.error()));
  // Nothing checked is never "ok".
  if (checks_no_file(check->conn)) {
    return std::unexpected(CheckError::fixed(kNoDatabaseFileText));
  }
  SeamCall call{&seam, attempt};
  if (seam.during_check) {
    sqlite3_progress_handler(check->conn.handle(), std::max(seam.after_steps, 1), call_seam, &call);
  }
  auto text = first_integrity_row(check->conn);
  // Looked at while the reader's lock still keeps a writer from removing its traces.
  if (!check->guarded && files_seen(file) != before) return std::optional<std::string>();
  if (!text) return std::unexpected(CheckError::database(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::string CheckError::describe() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return "\"" + *text + "\"";
  return std::get<db::DbError>(value_).describe();
}

CheckOutcome check_backup_integrity(int argc, const char* const* argv, const CheckSeam& seam) {
  if (argc < 1 || argv[0] == nullptr) return std::unexpected(CheckError::fixed(kMissingPathText));
  decoded_argument(argv[0], "program name");
  if (argc < 2 || argv[1] == nullptr) return std::unexpected(CheckError::fixed(kMissingPathText));
  const std::string_view path = decoded_argument(argv[1], "path argument");

  // Resolved once: every try reads the same file.
  const std::optional<Target> target = target_of(path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto result = attempt_check(path, target, seam, attempt);
    if (!result) return std::unexpected(result.error());
    if (!*result) continue;
    const std::string& text = **result;
    write_output_line(text);
    if (text != "ok") return std::unexpected(CheckError::fixed(kCheckFailedText));
    return {};
  }
  // Written over at every try, the file is as busy as one locked beyond the busy timeout.
  return std::unexpected(CheckError::database(busy()));
}

}  // namespace zelvo::backup_integrity
