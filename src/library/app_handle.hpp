// The application handle a command receives: it knows the data folder that holds the library.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zelvo::library {

inline constexpr const char* kUnknownPathText = "unknown path";

class AppHandle {
 public:
  // The platform's per-user data folder joined with the application identifier.
  static AppHandle platform() { return AppHandle(std::nullopt); }
  // A handle whose data folder is `dir` itself (tests and developer tools).
  static AppHandle with_data_dir(std::filesystem::path dir) { return AppHandle(std::move(dir)); }

  // The data folder, or "unknown path" when the platform folder cannot be resolved.
  std::expected<std::filesystem::path, std::string> data_dir() const;

 private:
  explicit AppHandle(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> dir_;
};

}  // namespace zelvo::library
