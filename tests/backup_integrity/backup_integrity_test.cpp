// Runs the built zelvo_backup_integrity as a process over real files: sound, empty, missing,
// damaged and locked databases, reached directly, through links or by URI, odd arguments, and
// standard output that cannot be written.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup_integrity/check.hpp"
#include "db/connection.hpp"
#include "library/library_db.hpp"
#include "support/files.hpp"
#include "support/library.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::testing::read_file;
using zelvo::testing::TempDir;
using zelvo::testing::write_file;

const std::string kChecker = ZELVO_BACKUP_INTEGRITY_PATH;
const std::string kFaultPrefix = "zelvo_backup_integrity: internal fault: ";

struct Outcome {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;  // empty when both streams went to `out`
};

struct Spawn {
  std::vector<std::string> argv;  // argv[0] included; empty gives a process without arguments
  bool combined = false;          // standard error into the same file as standard output
  std::optional<std::string> stdout_path;  // instead of a capture file
  int stdout_fd = -1;                      // instead of a capture file
  // Without the capabilities that let root write anywhere, so that a read-only folder is
  // read-only to the checker even when the tests run as root.
  bool permissions_enforced = false;
  // As an ordinary user: when the tests run as root, the checker runs as `kOrdinaryUser`.
  bool as_ordinary_user = false;
  std::optional<fs::path> working_folder;  // instead of the test's own
};

constexpr uid_t kOrdinaryUser = 65534;  // "nobody"

// Starts the checker with the file actions in a forked child that, when run as root, either
// drops the two capabilities from its bounding set (they then stay dropped across the exec) or
// becomes `kOrdinaryUser` with no supplementary groups.
pid_t spawn_with_permissions_enforced(const std::string& out_path, const std::string& err_path,
                                      char* const* argv, char* const* envp, bool as_ordinary_user,
                                      const char* working_folder) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || (working_folder != nullptr && ::chdir(working_folder) != 0)) {
    ::_exit(126);
  }
  if (::geteuid() == 0 && as_ordinary_user) {
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
        ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0) {
      ::_exit(124);
    }
  } else if (::geteuid() == 0 && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                                  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
    ::_exit(125);
  }
  ::execve(kChecker.c_str(), argv, envp);
  ::_exit(127);
}

// The checker with an empty environment: it needs no setting from it.
Outcome run(const Spawn& s) {
  TempDir capture;
  const std::string out_path = s.stdout_path.value_or((capture / "out").string());
  const std::string err_path = (capture / "err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (s.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, s.stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (s.working_folder) posix_spawn_file_actions_addchdir_np(&fa, s.working_folder->c_str());
  if (s.combined) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (const auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  Outcome r;
  pid_t pid = 0;
  const int rc = s.permissions_enforced || s.as_ordinary_user
                     ? (pid = spawn_with_permissions_enforced(
                            out_path, err_path, argv.data(), envp, s.as_ordinary_user,
                            s.working_folder ? s.working_folder->c_str() : nullptr),
                        pid < 0 ? errno : 0)
                     : posix_spawn(&pid, kChecker.c_str(), &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << kChecker;
    return r;
  }
  // A checker that hangs (on a pipe, say) is a failure, not a test run that never ends.
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the checker did not end";
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (s.stdout_fd < 0 && !s.stdout_path) r.out = read_file(out_path);
  if (!s.combined) r.err = read_file(err_path);
  return r;
}

Spawn args(std::vector<std::string> rest) {
  Spawn s;
  s.argv.push_back(kChecker);
  s.argv.insert(s.argv.end(), rest.begin(), rest.end());
  return s;
}

Outcome check(const fs::path& path) { return run(args({path.string()})); }

// A library file made the way the program makes it, holding `rows` tracks, with its
// write-ahead log folded back in (the connection is closed on return).
fs::path make_library(const fs::path& dir, int rows) {
  auto conn = zelvo::testing::open_library(zelvo::library::AppHandle::with_data_dir(dir));
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = "Track " + n, path = "/music/set/track " + n + ".wav",
                      hash = "hash-" + n;
    auto r = conn.execute(
        "INSERT INTO tracks (name, path, extension, imported_at, last_seen_at, bpm, file_hash)"
        " VALUES (?1, ?2, 'wav', '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z', ?3, ?4)",
        {std::string_view(name), std::string_view(path), 120.0 + i, std::string_view(hash)});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  }
  return dir / zelvo::library::kLibraryFileName;
}

std::int64_t query_int(zelvo::db::Connection& conn, std::string_view sql) {
  auto v = conn.query_row(sql, {}, [](const zelvo::db::Statement& s) { return s.read_i64(0); });
  EXPECT_TRUE(v.has_value());
  return v.value_or(0);
}

std::string ok_line() { return "SQLITE INTEGRITY: ok\n"; }

TEST(BackupIntegrity, OutcomesOverFilesAndArguments) {
  TempDir tmp;
  const fs::path library = make_library(tmp / "lib", 5);
  const fs::path blanks = tmp / "my backups" / "zelvo library copy.sqlite3";
  fs::create_directories(blanks.parent_path());
  fs::copy_file(library, blanks);
  write_file(tmp / "empty.sqlite3", "");
  write_file(tmp / "notes.txt", std::string(2048, 'x'));
  const std::string odd_dir = (tmp / "back\\up \"1\"").string();
  fs::create_directories(odd_dir);
  const fs::path pipe = tmp / "pipe.sqlite3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path device = tmp / "device.sqlite3";
  fs::create_symlink("/dev/zero", device);
  const fs::path dangling = tmp / "dangling.sqlite3";
  fs::create_symlink(tmp / "gone.sqlite3", dangling);
  const fs::path loop = tmp / "loop.sqlite3";
  fs::create_symlink("loop.sqlite3", loop);
  fs::copy_file(library, tmp / "caf\xe9.sqlite3");
  const fs::path to_latin1 = tmp / "latin1.sqlite3";
  fs::create_symlink("caf\xe9.sqlite3", to_latin1);

  struct Case {
    const char* what;
    Spawn spawn;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string cantopen =
      "Error: EngineFailure { code: SQLITE_CANTOPEN, extended_code: 14, "
      "message: \"unable to open database file: ";
  const std::string no_file = "Error: \"Backup-Pfad nennt keine Datenbankdatei\"\n";
  const Case cases[] = {
      {"no argument", args({}), 1, "", "Error: \"Backup-Pfad fehlt\"\n"},
      {"no argument 0 either", Spawn{}, 1, "", "Error: \"Backup-Pfad fehlt\"\n"},
      {"missing file", args({(tmp / "gone.sqlite3").string()}), 1, "",
       cantopen + (tmp / "gone.sqlite3").string() + "\" }\n"},
      // The path's backslashes and quotes are escaped inside the quoted message.
      {"missing file, path with quotes and backslashes", args({odd_dir + "/x.db"}), 1, "",
       cantopen + (tmp / "back\\\\up \\\"1\\\"").string() + "/x.db\" }\n"},
      {"not a database", args({(tmp / "notes.txt").string()}), 1, "",
       "Error: EngineFailure { code: SQLITE_NOTADB, extended_code: 26, "
       "message: \"file is not a database\" }\n"},
      {"zero-length file", args({(tmp / "empty.sqlite3").string()}), 0, ok_line(), ""},
      {"library file", args({library.string()}), 0, ok_line(), ""},
      {"path with blanks", args({blanks.string()}), 0, ok_line(), ""},
      {"further arguments, one not UTF-8", args({library.string(), "--repair", "\xff\xfe"}), 0,
       ok_line(), ""},
      // An empty path is present, but names no file: nothing would be checked.
      {"empty path", args({""}), 1, "", no_file},
      {"file: URI without a file", args({"file:"}), 1, "", no_file},
      {"in-memory database", args({":memory:"}), 1, "", no_file},
      {"in-memory database as URI", args({"file::memory:"}), 1, "", no_file},
      {"URI asking for memory", args({"file:" + library.string() + "?mode=memory"}), 1, "",
       no_file},
      {"URI with the memory VFS", args({"file:" + library.string() + "?vfs=memdb"}), 1, "",
       no_file},
      {"URI with a VFS the engine does not have",
       args({"file:" + library.string() + "?vfs=nosuch"}), 1, "",
       "Error: EngineFailure { code: SQLITE_ERROR, extended_code: 1, "
       "message: \"no such vfs: nosuch\" }\n"},
      // Anything but a regular file cannot be opened as a database, and is never read.
      {"folder", args({odd_dir}), 1, "",
       cantopen + (tmp / "back\\\\up \\\"1\\\"").string() + "\" }\n"},
      {"pipe", args({pipe.string()}), 1, "", cantopen + pipe.string() + "\" }\n"},
      {"pipe as URI", args({"file:" + pipe.string()}), 1, "",
       cantopen + "file:" + pipe.string() + "\" }\n"},
      {"link to a device", args({device.string()}), 1, "", cantopen + device.string() + "\" }\n"},
      {"link to a missing file", args({dangling.string()}), 1, "",
       cantopen + dangling.string() + "\" }\n"},
      {"a loop of links", args({loop.string()}), 1, "", cantopen + loop.string() + "\" }\n"},
      {"link to a file whose name is not UTF-8", args({to_latin1.string()}), 0, ok_line(), ""},
      {"file: URI read-only", args({"file:" + library.string() + "?mode=ro"}), 0, ok_line(), ""},
      {"file: URI asking for write access", args({"file:" + library.string() + "?mode=rw"}), 1, "",
       "Error: EngineFailure { code: SQLITE_PERM, extended_code: 3, "
       "message: \"access mode not allowed: rw\" }\n"},
      {"file: URI asking to create", args({"file:" + (tmp / "new.db").string() + "?mode=rwc"}), 1,
       "",
       "Error: EngineFailure { code: SQLITE_PERM, extended_code: 3, "
       "message: \"access mode not allowed: rwc\" }\n"},
  };

  const std::string before = read_file(library);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.spawn);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(library), before);
  EXPECT_EQ(read_file(tmp / "empty.sqlite3"), "");
  EXPECT_FALSE(fs::exists(tmp / "gone.sqlite3"));
  EXPECT_FALSE(fs::exists(tmp / "new.db"));
}

// The names in a folder, to show that a check left nothing beside the file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupIntegrity, AWalBackupIsCheckedWithoutWritingBesideIt) {
  TempDir tmp;
  // The library is in WAL mode; a backup is a copy of its file without a "-wal" beside it.
  const fs::path library = make_library(tmp / "lib", 5);
  ASSERT_FALSE(fs::exists(library.string() + "-wal"));
  const fs::path copy = tmp / "backups" / "copy.sqlite3";
  const fs::path on_stick = tmp / "stick" / "copy.sqlite3";  // read-only media
  for (const auto& p : {copy, on_stick}) {
    fs::create_directories(p.parent_path());
    fs::copy_file(library, p);
  }
  fs::permissions(on_stick, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(on_stick.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  const std::string before = read_file(copy);

  struct Case {
    const char* what;
    std::string path;
    fs::path folder;
  };
  const Case cases[] = {
      {"copy in a writable folder", copy.string(), copy.parent_path()},
      {"copy on read-only media", on_stick.string(), on_stick.parent_path()},
      {"copy on read-only media, as URI", "file:" + on_stick.string(), on_stick.parent_path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spawn s = args({c.path});
    s.permissions_enforced = true;
    const Outcome r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, ok_line());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(c.folder), std::vector<std::string>{"copy.sqlite3"});
  }
  EXPECT_EQ(read_file(copy), before);
  EXPECT_EQ(read_file(on_stick), before);
  fs::permissions(on_stick.parent_path(), fs::perms::owner_all);
}

std::uint32_t read_be32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint32_t read_le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]));
}

void write_be32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

constexpr std::size_t kWalHeaderSize = 32;
constexpr std::size_t kWalFrameHeaderSize = 24;

// Sets the checksums of a log's header and of each frame to what the engine computes, so that
// a page changed inside a frame reads as a page the engine wrote itself: a frame whose
// checksum is wrong would only end the log there, not show a damaged page.
void reseal_wal(std::string& wal) {
  const bool big_endian_words = (read_be32(wal, 0) & 1) != 0;
  const std::size_t page_size = read_be32(wal, 8);
  std::uint32_t s1 = 0, s2 = 0;
  const auto add = [&](std::size_t from, std::size_t size) {
    for (std::size_t i = from; i < from + size; i += 8) {
      const std::uint32_t x0 = big_endian_words ? read_be32(wal, i) : read_le32(wal, i);
      const std::uint32_t x1 = big_endian_words ? read_be32(wal, i + 4) : read_le32(wal, i + 4);
      s1 += x0 + s2;
      s2 += x1 + s1;
    }
  };
  add(0, 24);
  write_be32(wal, 24, s1);
  write_be32(wal, 28, s2);
  for (std::size_t frame = kWalHeaderSize; frame + kWalFrameHeaderSize + page_size <= wal.size();
       frame += kWalFrameHeaderSize + page_size) {
    add(frame, 8);
    add(frame + kWalFrameHeaderSize, page_size);
    write_be32(wal, frame + 16, s1);
    write_be32(wal, frame + 20, s2);
  }
}

// Where in the log the last image of page `page` starts (its content, after the frame
// header); 0 when the log has none.
std::size_t last_image_of_page(const std::string& wal, std::uint32_t page) {
  const std::size_t page_size = read_be32(wal, 8);
  std::size_t found = 0;
  for (std::size_t frame = kWalHeaderSize; frame + kWalFrameHeaderSize + page_size <= wal.size();
       frame += kWalFrameHeaderSize + page_size) {
    if (read_be32(wal, frame) == page) found = frame + kWalFrameHeaderSize;
  }
  return found;
}

// A backup of a library in WAL mode copied together with its non-empty log, whose last
// transactions (a table of their own) are only in the log. Nothing else is copied.
struct WalBackup {
  std::string file_bytes;
  std::string wal_bytes;
  std::string shm_bytes;            // the writer's index of the log, as it stood at the copy
  std::int64_t log_table_root = 0;  // the root page of the table that exists only in the log
};

WalBackup make_wal_backup(const fs::path& dir) {
  const fs::path library = make_library(dir / "lib", 5);
  auto writer = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(writer.has_value());
  WalBackup backup;
  if (!writer) return backup;
  EXPECT_TRUE(writer
                  ->execute_batch("PRAGMA wal_autocheckpoint=0;"
                                  "CREATE TABLE only_in_log (id INTEGER PRIMARY KEY, note TEXT);"
                                  "INSERT INTO only_in_log (note) VALUES ('a'), ('b'), ('c');")
                  .has_value());
  backup.log_table_root =
      query_int(*writer, "SELECT rootpage FROM sqlite_schema WHERE name = 'only_in_log'");
  // Copied while the writer is open, as a backup of a running program is: the log is still
  // there and not folded back into the file.
  backup.file_bytes = read_file(library);
  backup.wal_bytes = read_file(library.string() + "-wal");
  backup.shm_bytes = read_file(library.string() + "-shm");
  return backup;
}

// Writes the backup into `folder` as "copy.sqlite3" and its "-wal"; returns the file's path.
fs::path place_wal_backup(const fs::path& folder, const std::string& file_bytes,
                          const std::string& wal_bytes) {
  fs::create_directories(folder);
  write_file(folder / "copy.sqlite3", file_bytes);
  write_file(folder / "copy.sqlite3-wal", wal_bytes);
  return folder / "copy.sqlite3";
}

void make_read_only(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    fs::permissions(e.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

TEST(BackupIntegrity, AWalBackupWithItsLogIsCheckedAsItStandsWithoutWritingBesideIt) {
  TempDir tmp;
  const WalBackup backup = make_wal_backup(tmp / "source");
  ASSERT_GT(backup.wal_bytes.size(), kWalHeaderSize) << "the log must hold transactions";
  ASSERT_GT(backup.log_table_root, 1);
  {
    // The file alone (its log ignored) does not have the table: it exists only in the log.
    const fs::path alone = tmp / "alone.sqlite3";
    write_file(alone, backup.file_bytes);
    auto conn = zelvo::db::Connection::open("file:" + alone.string() + "?immutable=1",
                                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM sqlite_schema WHERE name = 'only_in_log'"), 0);
  }

  // The log with one page of the log's own table damaged inside an intact frame.
  std::string damaged_wal = backup.wal_bytes;
  const std::size_t image =
      last_image_of_page(damaged_wal, static_cast<std::uint32_t>(backup.log_table_root));
  ASSERT_GT(image, 0u);
  // Past the page-type byte of the table's leaf root page: its cell pointers now point
  // outside the page.
  damaged_wal.replace(image + 8, 8, std::string(8, '\xff'));
  reseal_wal(damaged_wal);

  // The engine's own first row for the damaged backup, read the ordinary way from a copy in a
  // writable folder, where it may create what it needs beside it.
  std::string damaged_first_row;
  {
    const fs::path scratch = place_wal_backup(tmp / "scratch", backup.file_bytes, damaged_wal);
    auto conn = zelvo::db::Connection::open(scratch.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.has_value());
    auto row = conn->query_row("PRAGMA integrity_check", {},
                               [](const zelvo::db::Statement& s) { return s.read_text(0); });
    ASSERT_TRUE(row.has_value());
    damaged_first_row = *row;
  }
  ASSERT_TRUE(damaged_first_row.starts_with("*** in database main ***\n")) << damaged_first_row;

  const fs::path writable = place_wal_backup(tmp / "backups", backup.file_bytes, backup.wal_bytes);
  const fs::path on_stick = place_wal_backup(tmp / "stick", backup.file_bytes, backup.wal_bytes);
  const fs::path damaged = place_wal_backup(tmp / "damaged", backup.file_bytes, damaged_wal);
  make_read_only(on_stick.parent_path());
  make_read_only(damaged.parent_path());

  const std::string failure = "Error: \"SQLite-Integritaetspruefung fehlgeschlagen\"\n";
  struct Case {
    const char* what;
    std::string path;
    const std::string& wal;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"in a writable folder", writable.string(), backup.wal_bytes, 0, ok_line(), ""},
      {"on read-only media", on_stick.string(), backup.wal_bytes, 0, ok_line(), ""},
      {"on read-only media, as URI", "file:" + on_stick.string(), backup.wal_bytes, 0, ok_line(),
       ""},
      {"a damaged page in the log, on read-only media", damaged.string(), damaged_wal, 1,
       "SQLITE INTEGRITY: " + damaged_first_row + "\n", failure},
      // A URI that chooses the in-memory VFS itself still checks no file.
      {"as URI with the memory VFS", "file:" + on_stick.string() + "?vfs=memdb", backup.wal_bytes,
       1, "", "Error: \"Backup-Pfad nennt keine Datenbankdatei\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spawn s = args({c.path});
    s.permissions_enforced = true;
    const Outcome r = run(s);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    const fs::path folder =
        fs::path(c.path.starts_with("file:") ? c.path.substr(5) : c.path).parent_path();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"copy.sqlite3", "copy.sqlite3-wal"}));
    EXPECT_EQ(read_file(folder / "copy.sqlite3"), backup.file_bytes);
    EXPECT_EQ(read_file(folder / "copy.sqlite3-wal"), c.wal);
  }
  for (const auto& folder : {on_stick.parent_path(), damaged.parent_path()}) {
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// The engine's own first row for a backup, read the ordinary way from a copy in a writable
// folder of its own, where it may create, rebuild and remove what it likes beside the copy.
std::string engine_first_row(const fs::path& scratch, const std::string& file_bytes,
                             const std::optional<std::string>& wal,
                             const std::optional<std::string>& shm) {
  fs::create_directories(scratch);
  const fs::path file = scratch / "copy.sqlite3";
  write_file(file, file_bytes);
  if (wal) write_file(file.string() + "-wal", *wal);
  if (shm) write_file(file.string() + "-shm", *shm);
  auto conn = zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn.has_value());
  if (!conn) return {};
  auto row = conn->query_row("PRAGMA integrity_check", {},
                             [](const zelvo::db::Statement& s) { return s.read_text(0); });
  EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().display());
  return row.value_or("");
}

// Gives a folder and what is in it to the user the checker runs as, when the tests run as
// root; otherwise they are the running user's already.
void give_to_checker_user(const fs::path& folder) {
  if (::geteuid() != 0) return;
  for (const auto& e : fs::directory_iterator(folder)) {
    ASSERT_EQ(::chown(e.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  ASSERT_EQ(::chown(folder.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
}

// Lets the user the checker runs as reach the folders inside `tmp`.
void let_checker_user_in(const fs::path& tmp) {
  fs::permissions(tmp, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  if (::geteuid() == 0) {
    for (fs::path up = tmp.parent_path(); up != up.root_path(); up = up.parent_path()) {
      ASSERT_NE(fs::status(up).permissions() & fs::perms::others_exec, fs::perms::none)
          << "the ordinary user cannot pass " << up << " to reach the test's folder (TMPDIR)";
    }
  }
}

TEST(BackupIntegrity, ACheckChangesNoFileOfTheBackupWhateverLiesBesideIt) {
  TempDir tmp;
  let_checker_user_in(tmp.path());
  const WalBackup backup = make_wal_backup(tmp / "source");
  ASSERT_GT(backup.wal_bytes.size(), kWalHeaderSize + kWalFrameHeaderSize);
  ASSERT_FALSE(backup.shm_bytes.empty());
  std::string rollback_file;
  {
    const fs::path library = make_library(tmp / "rollback", 5);
    auto conn = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode=DELETE").has_value());
    rollback_file = read_file(library);
  }

  // Logs that hold no frame the engine takes: it reads the file alone, and, left to itself,
  // removes such a log on close.
  const std::string& wal = backup.wal_bytes;
  const std::size_t frame = kWalHeaderSize;
  std::string bad_header_checksum = wal;
  bad_header_checksum[24] ^= 0x01;
  std::string bad_magic = wal;
  write_be32(bad_magic, 0, 0x377f0600);
  std::string bad_frame_salt = wal;
  bad_frame_salt[frame + 8] ^= 0x01;
  std::string bad_frame_checksum = wal;
  bad_frame_checksum[frame + 16] ^= 0x01;
  // A header of a later generation, sealed as the engine seals it, over frames of the earlier.
  std::string older_salts = wal;
  write_be32(older_salts, 16, read_be32(wal, 16) + 1);
  reseal_wal(older_salts);

  struct Case {
    const char* what;
    const std::string& file;
    std::optional<std::string> wal;
    std::optional<std::string> shm;
  };
  const std::string header_only = wal.substr(0, kWalHeaderSize);
  const Case cases[] = {
      {"an empty log", backup.file_bytes, std::string(), std::nullopt},
      {"a log of its header alone", backup.file_bytes, header_only, std::nullopt},
      {"a log whose header checksum is wrong", backup.file_bytes, bad_header_checksum,
       std::nullopt},
      {"a log whose magic is wrong", backup.file_bytes, bad_magic, std::nullopt},
      {"a log whose first frame has a wrong salt", backup.file_bytes, bad_frame_salt, std::nullopt},
      {"a log whose first frame has a wrong checksum", backup.file_bytes, bad_frame_checksum,
       std::nullopt},
      {"a log whose frames are of an older generation", backup.file_bytes, older_salts,
       std::nullopt},
      {"a stray log beside a rollback-mode file", rollback_file, header_only, std::nullopt},
      {"a log and its index copied along", backup.file_bytes, wal, backup.shm_bytes},
      {"a log of its header alone and an index copied along", backup.file_bytes, header_only,
       backup.shm_bytes},
      {"an intact log", backup.file_bytes, wal, std::nullopt},
      {"a log beside an empty file", std::string(), wal, std::nullopt},
  };

  int n = 0;
  for (const auto& c : cases) {
    const std::string first_row =
        engine_first_row(tmp / ("scratch-" + std::to_string(n)), c.file, c.wal, c.shm);
    for (const bool read_only : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (read_only ? ", read-only folder" : ", writable folder"));
      const fs::path folder = tmp / ("backup-" + std::to_string(n++));
      fs::create_directories(folder);
      const fs::path file = folder / "copy.sqlite3";
      write_file(file, c.file);
      if (c.wal) write_file(file.string() + "-wal", *c.wal);
      if (c.shm) write_file(file.string() + "-shm", *c.shm);
      if (read_only) make_read_only(folder);
      give_to_checker_user(folder);
      const std::vector<std::string> names = names_in(folder);

      Spawn s = args({file.string()});
      s.as_ordinary_user = true;
      const Outcome r = run(s);
      EXPECT_EQ(r.out, "SQLITE INTEGRITY: " + first_row + "\n");
      EXPECT_EQ(r.exit_code, first_row == "ok" ? 0 : 1) << r.err;
      EXPECT_EQ(names_in(folder), names);
      // Compared whole, bytes and size; told apart by size only, to keep a failure short.
      const auto unchanged = [](const std::string& path, const std::string& before) {
        const std::string after = read_file(path);
        EXPECT_TRUE(after == before) << path << ": " << after.size() << " bytes after the check, "
                                     << before.size() << " before";
      };
      unchanged(file, c.file);
      if (c.wal) {
        unchanged(file.string() + "-wal", *c.wal);
      }
      if (c.shm) {
        unchanged(file.string() + "-shm", *c.shm);
      }
    }
  }
}

// Runs the check in a child process, as the program runs it, with the seam set: at each try the
// child tells this process, which lets `writer` act on the files while the child waits inside
// the engine's integrity check, and then lets it go on. `writer` gets the try's number.
Outcome check_with_writer(const fs::path& file, int after_steps,
                          const std::function<void(int attempt)>& writer) {
  TempDir capture;
  const std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
  int to_writer[2], to_checker[2];
  if (::pipe(to_writer) != 0 || ::pipe(to_checker) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  // Nothing buffered here may reach the child's output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_writer[0]);
    ::close(to_checker[1]);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    zelvo::backup_integrity::CheckSeam seam;
    seam.after_steps = after_steps;
    seam.during_check = [&](int attempt) {
      const char told = static_cast<char>(attempt);
      char done = 0;
      if (::write(to_writer[1], &told, 1) != 1 || ::read(to_checker[0], &done, 1) != 1) {
        ::_exit(125);
      }
    };
    const std::string path = file.string();
    const char* argv[] = {"zelvo_backup_integrity", path.c_str(), nullptr};
    try {
      const auto outcome = zelvo::backup_integrity::check_backup_integrity(2, argv, seam);
      if (outcome) ::_exit(0);
      const std::string report = "Error: " + outcome.error().describe() + "\n";
      if (::write(2, report.data(), report.size()) < 0) ::_exit(125);
      ::_exit(1);
    } catch (...) {
      ::_exit(101);
    }
  }
  ::close(to_writer[1]);
  ::close(to_checker[0]);
  Outcome r;
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork";
  } else {
    char attempt = 0;
    while (::read(to_writer[0], &attempt, 1) == 1) {
      writer(attempt);
      const char done = 1;
      if (::write(to_checker[1], &done, 1) != 1) break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
  }
  ::close(to_writer[0]);
  ::close(to_checker[1]);
  return r;
}

// A WAL backup copied with its log and without the log's index, as a program that was writing
// leaves it: a few hundred tracks, many of them only in the log.
fs::path place_busy_wal_backup(const fs::path& source, const fs::path& folder) {
  const fs::path library = make_library(source, 5);
  auto writer = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(writer.has_value());
  if (!writer) return {};
  EXPECT_TRUE(writer->execute_batch("PRAGMA wal_autocheckpoint=0;").has_value());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(
        writer
            ->execute_batch(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                " INSERT INTO tracks (name, path, extension, imported_at, last_seen_at, bpm,"
                " file_hash) SELECT 'Track ' || i, '/music/' || hex(randomblob(8)) || '.wav',"
                " 'wav', '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z', 120 + i % 10,"
                " hex(randomblob(16)) FROM n")
            .has_value());
    if (i == 0) {
      EXPECT_TRUE(writer->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    }
  }
  return place_wal_backup(folder, read_file(library), read_file(library.string() + "-wal"));
}

// Another program's ordinary work on the library: rows added, changed and removed, the log
// folded into the file and started again, and more rows after that.
constexpr const char* kWritersWork =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
    " INSERT INTO tracks (name, path, extension, imported_at, last_seen_at, bpm, file_hash)"
    " SELECT 'New ' || i, '/music/' || hex(randomblob(8)) || '.wav', 'wav',"
    " '2024-06-01T10:00:00Z', '2024-06-01T10:00:00Z', 128, hex(randomblob(16)) FROM n;"
    "UPDATE tracks SET file_hash = hex(randomblob(16)), bpm = bpm + 1 WHERE id % 3 = 0;"
    "PRAGMA wal_checkpoint(TRUNCATE);"
    "DELETE FROM tracks WHERE id % 5 = 0;"
    "UPDATE tracks SET name = name || ' (edit)' WHERE id % 7 = 0;"
    "PRAGMA wal_checkpoint(PASSIVE);";

TEST(BackupIntegrity, AWriterThatWritesAndFoldsItsLogDuringTheCheckGivesNoFalseDamage) {
  TempDir tmp;
  struct Round {
    int after_steps;
    bool writer_stays;  // the writer's connection stays open until the check has ended
  };
  int n = 0;
  for (const int after_steps : {1, 20, 300}) {
    for (const bool writer_stays : {false, true}) {
      SCOPED_TRACE("writer after " + std::to_string(after_steps) + " steps" +
                   (writer_stays ? ", staying" : ", leaving"));
      const fs::path file = place_busy_wal_backup(tmp / ("source-" + std::to_string(n)),
                                                  tmp / ("backup-" + std::to_string(n)));
      ++n;
      std::optional<zelvo::db::Connection> staying;
      std::vector<int> attempts;
      const Outcome r = check_with_writer(file, after_steps, [&](int attempt) {
        attempts.push_back(attempt);
        if (attempt != 0) return;
        auto writer = zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(writer.has_value());
        auto work = writer->execute_batch(kWritersWork);
        ASSERT_TRUE(work.has_value()) << work.error().display();
        if (writer_stays) staying = std::move(*writer);
      });
      staying.reset();
      // The writer acted inside the first try, and the check was made again after it.
      EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
      EXPECT_EQ(r.out, ok_line());
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
      // And the file is sound indeed, read the ordinary way.
      auto conn = zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READONLY);
      ASSERT_TRUE(conn.has_value());
      auto row = conn->query_row("PRAGMA integrity_check", {},
                                 [](const zelvo::db::Statement& s) { return s.read_text(0); });
      EXPECT_EQ(row.value_or(""), "ok");
    }
  }
}

TEST(BackupIntegrity, ALogStillBeingWrittenAtEveryTryIsBusy) {
  TempDir tmp;
  const fs::path file = place_busy_wal_backup(tmp / "source", tmp / "backup");
  // The log's copy is still under way: it grows while each try reads it.
  std::vector<int> attempts;
  const Outcome r = check_with_writer(file, 20, [&](int attempt) {
    attempts.push_back(attempt);
    std::ofstream(file.string() + "-wal", std::ios::binary | std::ios::app)
        << std::string(4096, '\0');
  });
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: EngineFailure { code: SQLITE_BUSY, extended_code: 5, "
            "message: \"database is locked\" }\n");
}

TEST(BackupIntegrity, AWalFileWithItsLogHeldByAnExclusiveWriterIsWaitedForNotReadBesideIt) {
  TempDir tmp;
  const fs::path file = tmp / "held.sqlite3";
  // A writer in exclusive locking mode keeps its log index in its own memory: its log is
  // beside the file, but no "-shm", as with a copied backup; and it holds the file's lock.
  auto writer =
      zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer
                  ->execute_batch("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
                                  "CREATE TABLE t (x); INSERT INTO t VALUES (1);")
                  .has_value());
  ASSERT_EQ(names_in(tmp.path()), (std::vector<std::string>{"held.sqlite3", "held.sqlite3-wal"}));

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const Outcome r = check(file);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(zelvo::db::kBusyTimeoutMs - 500));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: EngineFailure { code: SQLITE_BUSY, extended_code: 5, "
            "message: \"database is locked\" }\n");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"held.sqlite3", "held.sqlite3-wal"}));
}

TEST(BackupIntegrity, AWalFileWhoseExclusiveWriterLetsGoDuringTheWaitIsReadAsItIsLeft) {
  TempDir tmp;
  const fs::path file = tmp / "held.sqlite3";
  std::optional<zelvo::db::Connection> writer;
  {
    auto opened =
        zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    writer.emplace(std::move(*opened));
  }
  ASSERT_TRUE(writer
                  ->execute_batch("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
                                  "CREATE TABLE t (x); INSERT INTO t VALUES (1);")
                  .has_value());
  ASSERT_EQ(names_in(tmp.path()), (std::vector<std::string>{"held.sqlite3", "held.sqlite3-wal"}));
  // Well inside the busy timeout, while the check waits for the file: the writer folds its log
  // in and removes it as it closes.
  std::thread lets_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    writer.reset();
  });
  const Outcome r = check(file);
  lets_go.join();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ok_line());
  EXPECT_EQ(r.err, "");
  // The check created no log of its own where the writer's was.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"held.sqlite3"});
}

TEST(BackupIntegrity, DamagedPagePrintsFirstProblemRowThenFailureReport) {
  TempDir tmp;
  const fs::path library = make_library(tmp / "lib", 40);
  const fs::path damaged = tmp / "damaged.sqlite3";
  fs::copy_file(library, damaged);

  std::int64_t page_size = 0, root = 0;
  {
    auto conn = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.has_value());
    page_size = query_int(*conn, "PRAGMA page_size");
    root = query_int(*conn, "SELECT rootpage FROM sqlite_schema WHERE name = 'tracks'");
  }
  ASSERT_GT(root, 1) << "the tracks table must not live on the header page";
  // Overwrite the start of the tracks table's root page (past its page-type byte): its cell
  // pointers now point outside the page.
  std::string bytes = read_file(damaged);
  const auto at = static_cast<std::size_t>((root - 1) * page_size + 8);
  ASSERT_LT(at + 8, bytes.size());
  bytes.replace(at, 8, std::string(8, '\xff'));
  write_file(damaged, bytes);

  // The engine's own first row for this file, read directly.
  std::string first_row;
  {
    auto conn = zelvo::db::Connection::open(damaged.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.has_value());
    auto row = conn->query_row("PRAGMA integrity_check", {},
                               [](const zelvo::db::Statement& s) { return s.read_text(0); });
    ASSERT_TRUE(row.has_value());
    first_row = *row;
  }
  ASSERT_TRUE(first_row.starts_with("*** in database main ***\n")) << first_row;

  const std::string failure = "Error: \"SQLite-Integritaetspruefung fehlgeschlagen\"\n";
  const Outcome separate = check(damaged);
  EXPECT_EQ(separate.exit_code, 1);
  EXPECT_EQ(separate.out, "SQLITE INTEGRITY: " + first_row + "\n");
  EXPECT_EQ(separate.err, failure);

  Spawn both = args({damaged.string()});
  both.combined = true;
  const Outcome combined = run(both);
  EXPECT_EQ(combined.exit_code, 1);
  EXPECT_EQ(combined.out, "SQLITE INTEGRITY: " + first_row + "\n" + failure);

  EXPECT_EQ(read_file(damaged), bytes);
}

TEST(BackupIntegrity, InternalFaultsExitWith101) {
  TempDir tmp;
  const fs::path library = make_library(tmp / "lib", 3);
  const std::string before = read_file(library);

  Spawn bad_path = args({(tmp / "lib").string() + "/\xff.sqlite3"});
  Spawn bad_name = args({library.string()});
  bad_name.argv[0] = "zelvo_backup_integrity\xc3";
  Spawn full = args({library.string()});
  full.stdout_path = "/dev/full";

  struct Case {
    const char* what;
    Spawn spawn;
  };
  for (const auto& c : {Case{"path not UTF-8", bad_path}, Case{"argument 0 not UTF-8", bad_name},
                        Case{"standard output full", full}}) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.spawn);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(kFaultPrefix)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }

  // A reader that has gone away: the write fails instead of killing the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  Spawn closed = args({library.string()});
  closed.stdout_fd = fds[1];
  const Outcome r = run(closed);
  close(fds[1]);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(r.err.starts_with(kFaultPrefix)) << r.err;

  EXPECT_EQ(read_file(library), before);
}

TEST(BackupIntegrity, LockedFiles) {
  TempDir tmp;
  const fs::path library = make_library(tmp / "lib", 3);
  using Clock = std::chrono::steady_clock;

  // Under write-ahead logging a writer's open transaction does not hold the check up.
  {
    auto writer = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->execute_batch("BEGIN IMMEDIATE; DELETE FROM tracks;").has_value());
    const auto start = Clock::now();
    const Outcome r = check(library);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, ok_line());
    // Well under the busy timeout: the reader did not wait for the lock.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(zelvo::db::kBusyTimeoutMs));
  }

  // Under a rollback journal an exclusive lock makes the check wait out its busy timeout.
  const fs::path journal = tmp / "journal.sqlite3";
  fs::copy_file(library, journal);
  auto holder = zelvo::db::Connection::open(journal.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->execute_batch("PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;").has_value());
  const auto start = Clock::now();
  const Outcome r = check(journal);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(zelvo::db::kBusyTimeoutMs - 500));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: EngineFailure { code: SQLITE_BUSY, extended_code: 5, "
            "message: \"database is locked\" }\n");
}

// What the engine makes of a backup read the ordinary way: its first row, or the failure it
// reports.
struct Reading {
  std::optional<std::string> row;
  std::string error;  // the failure's description when there is no row

  // The checker's answer for a backup the engine reads so.
  void expect_checker_agrees(const Outcome& r) const {
    if (row) {
      EXPECT_EQ(r.out, "SQLITE INTEGRITY: " + *row + "\n");
      EXPECT_EQ(r.err,
                *row == "ok" ? "" : "Error: \"SQLite-Integritaetspruefung fehlgeschlagen\"\n");
      EXPECT_EQ(r.exit_code, *row == "ok" ? 0 : 1);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + error + "\n");
      EXPECT_EQ(r.exit_code, 1);
    }
  }
};

// A log beside a copied file: its bytes, or a link to the log elsewhere.
struct LogBeside {
  std::string bytes;
  std::optional<fs::path> link_to{};
};

// The engine's reading of a copy of a backup set in a writable folder of its own, where it may
// create, rebuild and remove what it likes beside the copy.
Reading engine_reading(const fs::path& scratch, const std::string& file_bytes,
                       const std::optional<LogBeside>& wal) {
  fs::create_directories(scratch);
  const fs::path file = scratch / "copy.sqlite3";
  write_file(file, file_bytes);
  if (wal && wal->link_to) {
    fs::create_symlink(*wal->link_to, file.string() + "-wal");
  } else if (wal) {
    write_file(file.string() + "-wal", wal->bytes);
  }
  auto conn = zelvo::db::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  if (!conn) return {std::nullopt, conn.error().describe()};
  auto row = conn->query_row("PRAGMA integrity_check", {},
                             [](const zelvo::db::Statement& s) { return s.read_text(0); });
  if (!row) return {std::nullopt, row.error().describe()};
  return {*row, {}};
}

bool reads_ok(const Reading& r) { return r.row && *r.row == "ok"; }

// Everything below a folder: folders, links with what they point to, files with their size
// and a hash of their bytes (enough to tell a change apart, and short in a failure).
std::map<std::string, std::string> everything_below(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      found[name] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      found[name] = "folder";
    } else {
      const std::string bytes = read_file(it->path());
      found[name] = std::to_string(bytes.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return found;
}

// Three backups of the library in WAL mode and one in rollback mode, each a file and, in WAL
// mode, its log copied along while the writer was open. In the first two the log holds the
// last image of the tracks table's page: in one that image is sound and the file's own image
// of the page damaged (sound only when read with its log), in the other the reverse (damaged
// only when read with its log).
struct BackupSets {
  std::string sound_file, sound_wal;      // sound only with its log
  std::string damaged_file, damaged_wal;  // damaged in its log
  std::string rollback_file;
};

BackupSets make_backup_sets(const fs::path& dir) {
  BackupSets sets;
  const fs::path library = make_library(dir / "lib", 5);
  auto writer = zelvo::db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(writer.has_value());
  if (!writer) return sets;
  const std::int64_t page_size = query_int(*writer, "PRAGMA page_size");
  const std::int64_t root =
      query_int(*writer, "SELECT rootpage FROM sqlite_schema WHERE name = 'tracks'");
  EXPECT_TRUE(writer
                  ->execute_batch("PRAGMA wal_autocheckpoint=0;"
                                  "UPDATE tracks SET bpm = bpm + 1;")
                  .has_value());
  const std::string file = read_file(library);
  const std::string wal = read_file(library.string() + "-wal");
  const std::size_t image = last_image_of_page(wal, static_cast<std::uint32_t>(root));
  EXPECT_GT(image, 0u) << "the log must hold the tracks table's page";
  const auto in_file = static_cast<std::size_t>((root - 1) * page_size);
  EXPECT_LT(in_file + 16, file.size());
  if (image == 0 || in_file + 16 >= file.size()) return sets;
  // Past the page-type byte of the table's leaf root page: its cell pointers now point outside
  // the page.
  sets.sound_file = file;
  sets.sound_file.replace(in_file + 8, 8, std::string(8, '\xff'));
  sets.sound_wal = wal;
  sets.damaged_file = file;
  sets.damaged_wal = wal;
  sets.damaged_wal.replace(image + 8, 8, std::string(8, '\xff'));
  reseal_wal(sets.damaged_wal);

  const fs::path rollback = make_library(dir / "rollback", 5);
  auto conn = zelvo::db::Connection::open(rollback.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(conn.has_value());
  if (conn) {
    EXPECT_TRUE(conn->execute_batch("PRAGMA journal_mode=DELETE").has_value());
  }
  sets.rollback_file = read_file(rollback);
  return sets;
}

// The three backups of the sets, each named for the table's messages, with its log if any.
struct BackupSet {
  const char* what;
  const std::string& file;
  std::optional<std::string> wal;
};

std::vector<BackupSet> each_backup(const BackupSets& sets) {
  return {
      {"sound only with its log", sets.sound_file, sets.sound_wal},
      {"damaged in its log", sets.damaged_file, sets.damaged_wal},
      {"in rollback mode", sets.rollback_file, std::nullopt},
  };
}

void restore_permissions(const fs::path& root) {
  fs::permissions(root, fs::perms::owner_all);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all);
  }
}

TEST(BackupIntegrity, ABackupReachedThroughALinkIsCheckedWithWhatLiesBesideItsTarget) {
  TempDir tmp;
  let_checker_user_in(tmp.path());
  const BackupSets sets = make_backup_sets(tmp / "source");
  const std::vector<BackupSet> backups = each_backup(sets);
  // The sets are what they claim, or the table shows nothing.
  {
    const Reading sound = engine_reading(tmp / "pre-1", sets.sound_file, LogBeside{sets.sound_wal});
    const Reading sound_alone = engine_reading(tmp / "pre-2", sets.sound_file, std::nullopt);
    const Reading damaged =
        engine_reading(tmp / "pre-3", sets.damaged_file, LogBeside{sets.damaged_wal});
    const Reading damaged_alone = engine_reading(tmp / "pre-4", sets.damaged_file, std::nullopt);
    ASSERT_TRUE(reads_ok(sound));
    ASSERT_TRUE(sound_alone.row && !reads_ok(sound_alone)) << sound_alone.error;
    ASSERT_TRUE(damaged.row && !reads_ok(damaged)) << damaged.error;
    ASSERT_TRUE(reads_ok(damaged_alone));
  }

  // How the checker reaches the file, laid out below a folder of the case's own: the backup in
  // "set", links in "links", a log kept apart in "logs".
  enum class LogAt { BesideFile, LinkBesideFile, BesideLinkOnly };
  struct Layout {
    const char* what;
    LogAt log_at;
    // Makes the links; returns the path given to the checker.
    std::function<std::string(const fs::path& root, const fs::path& file)> place;
    std::optional<std::string> working_folder{};  // below the case's folder
  };
  const Layout layouts[] = {
      {"the file itself", LogAt::BesideFile,
       [](const fs::path&, const fs::path& file) { return file.string(); }},
      {"an absolute link in another folder", LogAt::BesideFile,
       [](const fs::path& root, const fs::path& file) {
         fs::create_symlink(file, root / "links" / "backup.sqlite3");
         return (root / "links" / "backup.sqlite3").string();
       }},
      {"a relative link beside the file", LogAt::BesideFile,
       [](const fs::path& root, const fs::path&) {
         fs::create_symlink("copy.sqlite3", root / "set" / "backup.sqlite3");
         return (root / "set" / "backup.sqlite3").string();
       }},
      {"a link to a link, by a path through ..", LogAt::BesideFile,
       [](const fs::path& root, const fs::path& file) {
         fs::create_symlink(file, root / "links" / "first.sqlite3");
         fs::create_symlink("first.sqlite3", root / "links" / "second.sqlite3");
         return (root / "links" / ".." / "links" / "second.sqlite3").string();
       }},
      {"a relative path to a relative link, from another folder", LogAt::BesideFile,
       [](const fs::path& root, const fs::path&) {
         fs::create_symlink("../set/copy.sqlite3", root / "links" / "backup.sqlite3");
         return std::string("../links/backup.sqlite3");
       },
       "logs"},
      // The engine takes ".." from the name, whether the folder before it exists or not.
      {"a path through a folder that does not exist and ..", LogAt::BesideFile,
       [](const fs::path& root, const fs::path&) {
         return (root / "links" / "gone" / ".." / ".." / "set" / "copy.sqlite3").string();
       }},
      {"a file whose log is a link", LogAt::LinkBesideFile,
       [](const fs::path&, const fs::path& file) { return file.string(); }},
      {"a link with a log beside the link only", LogAt::BesideLinkOnly,
       [](const fs::path&, const fs::path&) { return std::string("../links/backup.sqlite3"); },
       "set"},
  };

  int n = 0;
  for (const auto& layout : layouts) {
    for (const auto& backup : backups) {
      // A set without a log has no log to link; beside a link lies another set's log.
      if (layout.log_at == LogAt::LinkBesideFile && !backup.wal) continue;
      const std::string& stray_log = backup.wal ? *backup.wal : sets.damaged_wal;
      for (const bool read_only : {false, true}) {
        SCOPED_TRACE(std::string(layout.what) + ", " + backup.what +
                     (read_only ? ", read-only folders" : ", writable folders"));
        const fs::path root = tmp / ("case-" + std::to_string(n++));
        for (const char* folder : {"set", "links", "logs"}) fs::create_directories(root / folder);
        const fs::path file = root / "set" / "copy.sqlite3";
        write_file(file, backup.file);
        std::optional<LogBeside> beside_target;
        if (backup.wal && layout.log_at == LogAt::BesideFile) {
          write_file(file.string() + "-wal", *backup.wal);
          beside_target = LogBeside{*backup.wal};
        } else if (backup.wal && layout.log_at == LogAt::LinkBesideFile) {
          write_file(root / "logs" / "copy.log", *backup.wal);
          fs::create_symlink("../logs/copy.log", file.string() + "-wal");
          beside_target = LogBeside{*backup.wal, root / "logs" / "copy.log"};
        } else if (layout.log_at == LogAt::BesideLinkOnly) {
          fs::create_symlink("../set/copy.sqlite3", root / "links" / "backup.sqlite3");
          write_file(root / "links" / "backup.sqlite3-wal", stray_log);
        }
        const std::string path = layout.place(root, file);
        const Reading expected =
            engine_reading(tmp / ("scratch-" + std::to_string(n)), backup.file, beside_target);
        for (const char* folder : {"set", "links", "logs"}) {
          if (read_only) make_read_only(root / folder);
          give_to_checker_user(root / folder);
        }
        const auto before = everything_below(root);

        Spawn s = args({path});
        s.as_ordinary_user = true;
        if (layout.working_folder) s.working_folder = root / *layout.working_folder;
        const Outcome r = run(s);
        expected.expect_checker_agrees(r);
        EXPECT_EQ(everything_below(root), before);
        restore_permissions(root);
      }
    }
  }
}

TEST(BackupIntegrity, AUriThatChoosesAVfsForFilesIsCheckedWithoutWritingBesideTheFile) {
  TempDir tmp;
  let_checker_user_in(tmp.path());
  const BackupSets sets = make_backup_sets(tmp / "source");
  const std::vector<BackupSet> backups = each_backup(sets);
  // Left to themselves, the default VFS creates the log's index beside the file, the dot-file
  // one a lock folder, and the exclusive one takes a write lock.
  struct Uri {
    const char* query;
    bool through_link;
  };
  const Uri uris[] = {
      {"vfs=unix", false},
      {"vfs=unix-dotfile", false},
      {"vfs=unix-excl", false},
      {"vfs=unix-none", false},
      {"mode=ro&vfs=unix", true},
      // The engine takes the last choice.
      {"vfs=memdb&vfs=unix", false},
  };
  int n = 0;
  for (const auto& uri : uris) {
    for (const auto& backup : backups) {
      for (const bool read_only : {false, true}) {
        SCOPED_TRACE(std::string(uri.query) + (uri.through_link ? " through a link, " : ", ") +
                     backup.what + (read_only ? ", read-only folder" : ", writable folder"));
        const fs::path root = tmp / ("case-" + std::to_string(n++));
        const fs::path file = root / "set" / "copy.sqlite3";
        write_file(file, backup.file);
        std::optional<LogBeside> beside;
        if (backup.wal) {
          write_file(file.string() + "-wal", *backup.wal);
          beside = LogBeside{*backup.wal};
        }
        fs::path named = file;
        if (uri.through_link) {
          named = root / "links" / "backup.sqlite3";
          fs::create_directories(named.parent_path());
          fs::create_symlink(file, named);
        }
        const Reading expected =
            engine_reading(tmp / ("scratch-" + std::to_string(n)), backup.file, beside);
        for (const auto& e : fs::directory_iterator(root)) {
          if (read_only) make_read_only(e.path());
          give_to_checker_user(e.path());
        }
        const auto before = everything_below(root);

        Spawn s = args({"file:" + named.string() + "?" + uri.query});
        s.as_ordinary_user = true;
        const Outcome r = run(s);
        expected.expect_checker_agrees(r);
        EXPECT_EQ(everything_below(root), before);
        restore_permissions(root);
      }
    }
  }
}

TEST(BackupIntegrity, ALogStartedAgainInPlaceWithItsSizeAndTimesKeptDuringTheCheckIsReadAgain) {
  TempDir tmp;
  const fs::path file = place_busy_wal_backup(tmp / "source", tmp / "backup");
  const std::string wal_path = file.string() + "-wal";
  const std::string wal = read_file(wal_path);
  ASSERT_GT(wal.size(), kWalHeaderSize);
  const std::size_t frame_size = kWalFrameHeaderSize + read_be32(wal, 8);

  // The same pages under a new header, as a log started again holds them: new salts, and two
  // frames of one transaction in each other's place. Read afresh it is as sound as before;
  // read by offsets taken from the old log, two pages trade their contents.
  std::map<std::uint32_t, int> images;
  for (std::size_t f = kWalHeaderSize; f + frame_size <= wal.size(); f += frame_size) {
    ++images[read_be32(wal, f)];
  }
  std::vector<std::size_t> movable;
  for (std::size_t f = kWalHeaderSize; f + frame_size <= wal.size(); f += frame_size) {
    const std::uint32_t page = read_be32(wal, f);
    const bool commits = read_be32(wal, f + 4) != 0;
    if (page != 1 && !commits && images[page] == 1) movable.push_back(f);
  }
  ASSERT_GE(movable.size(), 2u);
  std::string restarted = wal;
  const std::uint32_t salt = read_be32(wal, 16) + 1;
  write_be32(restarted, 16, salt);
  for (std::size_t f = kWalHeaderSize; f + frame_size <= wal.size(); f += frame_size) {
    write_be32(restarted, f + 8, salt);
  }
  const std::string first = restarted.substr(movable[0], frame_size);
  restarted.replace(movable[0], frame_size, restarted.substr(movable[1], frame_size));
  restarted.replace(movable[1], frame_size, first);
  reseal_wal(restarted);
  ASSERT_EQ(restarted.size(), wal.size());
  ASSERT_TRUE(reads_ok(engine_reading(tmp / "scratch", read_file(file), LogBeside{restarted})));

  struct stat seen {};
  ASSERT_EQ(::stat(wal_path.c_str(), &seen), 0);
  std::vector<int> attempts;
  const Outcome r = check_with_writer(file, 1, [&](int attempt) {
    attempts.push_back(attempt);
    if (attempt != 0) return;
    // Written over in place, and its times set back as a copy that keeps them sets them: the
    // log is the same file of the same size with the same times, only its header is new.
    {
      std::fstream out(wal_path, std::ios::in | std::ios::out | std::ios::binary);
      out.write(restarted.data(), static_cast<std::streamsize>(restarted.size()));
      ASSERT_TRUE(out.good());
    }
    const timespec times[2] = {seen.st_atim, seen.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, wal_path.c_str(), times, 0), 0);
  });
  EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.out, ok_line());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(wal_path), restarted);
}

}  // namespace
