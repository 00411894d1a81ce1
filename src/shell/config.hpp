// The compiled-in application context: identity, the one window, security settings, package
// information, the window icon, the embedded interface files and the permission list that
// decides which of the shell's own commands the page may call. Built from constants at start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace zelvo::shell {

inline constexpr std::string_view kProductName = "ZELVØ";
inline constexpr std::string_view kVersionText = "1.1.0";
inline constexpr std::string_view kMainWindowLabel = "main";
// Prefix of the shell's own commands; names without it are the program's commands.
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

struct Identity {
  std::string identifier;
  std::string product_name;
  std::string version;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string url;  // a path under the application scheme
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool javascript_enabled = true;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: no header, HTML as stored
  bool freeze_prototype = false;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope_allow;
  std::vector<std::string> asset_scope_deny;
};

struct BuildConfig {
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // where the build takes the interface files from
};

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> plugins;  // the dialog service, with no settings of its own
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};
// "MAJOR.MINOR.PATCH" of plain decimal numbers; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string crate_name;
  std::string authors;
  std::string description;
};

// The window icon: 32 x 32 RGBA, rows top to bottom.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};
WindowIcon compiled_window_icon();

// One facility's default permission set and the commands it covers.
struct PermissionSet {
  std::string identifier;  // "core:window:default"
  std::string facility;    // "window"
  std::vector<std::string> commands;
};

// Who may call one allowed command.
struct PermissionRule {
  bool local_origin_only = true;
  std::string window_pattern;  // a glob over window labels
};

class PermissionList {
 public:
  void allow(std::string command, PermissionRule rule);
  std::size_t size() const { return allowed_.size(); }
  bool contains(std::string_view command) const;

  // Nothing when `command` may be called from that window and origin; otherwise the refusal
  // text "Command {} not allowed by ACL".
  std::optional<std::string> check(std::string_view command, std::string_view window_label,
                                   bool local_origin) const;

 private:
  std::map<std::string, PermissionRule, std::less<>> allowed_;
  std::map<std::string, PermissionRule, std::less<>> denied_;
};

std::string acl_refusal_text(std::string_view command);

struct AppContext {
  Config config;
  AssetSource assets;
  WindowIcon icon;
  PackageInfo package;
  std::vector<PermissionSet> core_permission_sets;
  PermissionList permissions;
};

// The shell's default permission sets of its nine core facilities.
std::vector<PermissionSet> core_permission_sets();

// Builds the whole context from constants around the table of embedded interface files.
// Throws only if a compiled-in text fails to parse, which the caller reports as a fault.
std::unique_ptr<AppContext> build_app_context(AssetTable assets);

}  // namespace zelvo::shell
