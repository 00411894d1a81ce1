#include "library/app_handle.hpp"

#include <cstdlib>

#include "base/product.hpp"

namespace zelvo::library {
namespace {

// The XDG data home: $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share.
std::optional<std::filesystem::path> user_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> AppHandle::data_dir() const {
  if (dir_) return *dir_;
  auto base = user_data_home();
  if (!base) return std::unexpected(std::string(kUnknownPathText));
  return *base / base::kAppIdentifier;
}

}  // namespace zelvo::library
