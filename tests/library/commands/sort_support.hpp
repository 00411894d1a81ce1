// Helpers of the smart sort and analysis tests: a library in a temporary folder with rows
// written by raw SQL and single cells read back.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection.hpp"
#include "support/library.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::testing {

struct Measures {
  std::optional<double> bpm, energy, drive, brightness, bass, analysis_confidence;
};

class SortLibrary {
 public:
  SortLibrary()
      : app_(library::AppHandle::with_data_dir(dir_.path() / "data")), conn_(open_library(app_)) {}

  const library::AppHandle& app() const { return app_; }
  db::Connection& db() { return conn_; }
  const TempDir& dir() const { return dir_; }

  // Inserts a track with the given genre and measures; returns its id.
  std::int64_t add(const std::string& name, std::optional<std::string> genre, const Measures& m,
                   const std::string& path = "") {
    const std::string p = path.empty() ? "/music/" + name + ".wav" : path;
    auto opt = [](const std::optional<double>& v) -> db::Param {
      return v ? db::Param(*v) : db::Param(std::nullopt);
    };
    auto r = conn_.execute(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,bpm,energy,drive,"
        "brightness,bass,analysis_confidence,genre,subgenre) "
        "VALUES(?1,?2,'wav','2024-01-01T00:00:00+00:00','2024-01-01T00:00:00+00:00',?3,?4,?5,?6,"
        "?7,?8,?9,?10)",
        {std::string_view(name), std::string_view(p), opt(m.bpm), opt(m.energy), opt(m.drive),
         opt(m.brightness), opt(m.bass), opt(m.analysis_confidence),
         genre ? db::Param(std::string_view(*genre)) : db::Param(std::nullopt),
         genre ? db::Param(std::string_view("SUB")) : db::Param(std::nullopt)});
    if (!r) ADD_FAILURE() << r.error().display();
    return sqlite3_last_insert_rowid(conn_.handle());
  }

  // One column of one row as text ("NULL" for NULL), for compact checks.
  std::string cell(std::int64_t id, const std::string& column) {
    auto v = conn_.query_row("SELECT quote(" + column + ") FROM tracks WHERE id=?1", {id},
                             [](const db::Statement& s) { return s.read_text(0); });
    return v ? *v : "<" + v.error().display() + ">";
  }

  std::optional<double> real(std::int64_t id, const std::string& column) {
    auto v = conn_.query_row("SELECT " + column + " FROM tracks WHERE id=?1", {id},
                             [](const db::Statement& s) { return s.read_opt_double(0); });
    if (!v) ADD_FAILURE() << v.error().display();
    return v ? *v : std::nullopt;
  }

  void exec(const std::string& sql) {
    auto r = conn_.execute_batch(sql);
    if (!r) ADD_FAILURE() << sql << ": " << r.error().display();
  }

 private:
  TempDir dir_;
  library::AppHandle app_;
  db::Connection conn_;
};

inline const Measures kCloser{128, 60, 60, 40, 50, 0.8};  // TECHNO: CLOSER, 0.842, SUGGESTED

}  // namespace zelvo::testing
