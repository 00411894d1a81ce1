/*
 * Builds the compiled-in application context: fixed window and security settings, the package
 * version parsed from the version text, the core facilities' default command sets, and a
 * permission list resolved from them. build_app_context grants each command of each set named in
 * kCoreDefaultSets, plus the three dialog commands. Each grant uses one rule that requires the
 * local origin and a window labelled "main". PermissionList::check then judges each shell call
 * against those rules.
 */
#include "shell/config.hpp"

#include <fnmatch.h>

#include <charconv>
#include <stdexcept>

#include "base/product.hpp"

namespace zelvo::shell {
namespace {

constexpr std::string_view kWindowUrl = "index.html";
constexpr std::string_view kDevUrl = "http://localhost:1420";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kBundleIcon = "icons/icon.ico";

// The window pattern of the one capability: the window "main" only.
constexpr std::string_view kCapabilityWindows = "main";

// The dialog service's commands the window may call.
constexpr std::string_view kDialogCommands[] = {"plugin:dialog|open", "plugin:dialog|message",
                                                "plugin:dialog|confirm"};

// Granted: every core facility's default set.
constexpr std::string_view kCoreDefaultSets[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Accepts only plain decimal digits with no leading zero. "0" passes, but "01", an empty part, or
// a value too large for 64 bits (from_chars reports it out of range) gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partial parse such as "3-rc" stops before the end and is refused here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.create_at_start = true;
  w.url = std::string(kWindowUrl);
  w.title = std::string(kProductName);
  // Logical units: the window opens at 1280 x 820 and cannot shrink below 980 x 680; no maximum is
  // set.
  w.inner_size = {1280, 820};
  w.min_inner_size = {980, 680};
  return w;  // every other field keeps the default above, which is the shell's
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  const auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, dot1));
  auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch};
}

std::string acl_refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

void PermissionList::allow(std::string command, PermissionRule rule) {
  allowed_.insert_or_assign(std::move(command), std::move(rule));
}

bool PermissionList::contains(std::string_view command) const {
  return allowed_.find(command) != allowed_.end();
}

std::optional<std::string> PermissionList::check(std::string_view command,
                                                 std::string_view window_label,
                                                 bool local_origin) const {
  // The tests run in order: denied, allowed, origin, then window. Every failure gives the same
  // text, so the answer does not tell which test refused.
  if (denied_.find(command) != denied_.end()) return acl_refusal_text(command);
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return acl_refusal_text(command);
  const PermissionRule& rule = it->second;
  if (rule.local_origin_only && !local_origin) return acl_refusal_text(command);
  // fnmatch needs NUL-terminated strings, so the label is copied. With flags 0, the pattern "main"
  // matches only the label "main", while a pattern with * or ? would match more.
  const std::string label(window_label);
  if (fnmatch(rule.window_pattern.c_str(), label.c_str(), 0) != 0) {
    return acl_refusal_text(command);
  }
  return std::nullopt;
}

std::vector<PermissionSet> core_permission_sets() {
  // Each identifier is "core:" + facility + ":default", so the "window" set is
  // "core:window:default"; build_app_context matches it against kCoreDefaultSets by that text.
  auto set = [](std::string facility, std::vector<std::string> commands) {
    return PermissionSet{"core:" + facility + ":default", facility, std::move(commands)};
  };
  return {
      set("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                  "supports_multiple_windows", "version", "shell_version"}),
      set("event", {"emit", "emit_to", "listen", "unlisten"}),
      set("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
      set("menu", {"append",
                   "create_default",
                   "get",
                   "insert",
                   "is_checked",
                   "is_enabled",
                   "items",
                   "new",
                   "popup",
                   "prepend",
                   "remove",
                   "remove_at",
                   "set_accelerator",
                   "set_as_app_menu",
                   "set_as_help_menu_for_nsapp",
                   "set_as_window_menu",
                   "set_as_windows_menu_for_nsapp",
                   "set_checked",
                   "set_enabled",
                   "set_icon",
                   "set_text",
                   "text"}),
      set("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                   "resolve_directory"}),
      set("resources", {"close"}),
      set("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                   "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                   "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
      set("webview",
          {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}),
      set("window", {"activity_name",
                     "available_monitors",
                     "current_monitor",
                     "cursor_position",
                     "get_all_windows",
                     "inner_position",
                     "inner_size",
                     "internal_toggle_maximize",
                     "is_always_on_top",
                     "is_closable",
                     "is_decorated",
                     "is_enabled",
                     "is_focused",
                     "is_fullscreen",
                     "is_maximizable",
                     "is_maximized",
                     "is_minimizable",
                     "is_minimized",
                     "is_resizable",
                     "is_visible",
                     "monitor_from_point",
                     "outer_position",
                     "outer_size",
                     "primary_monitor",
                     "scale_factor",
                     "scene_identifier",
                     "theme",
                     "title"}),
  };
}

std::unique_ptr<AppContext> build_app_context(AssetTable assets) {
  Config config;
  config.identity = {std::string(base::kAppIdentifier), std::string(kProductName),
                     std::string(kVersionText)};
  config.windows.push_back(main_window());
  config.security.content_security_policy = std::nullopt;
  config.security.freeze_prototype = false;
  config.security.asset_protocol_enabled = true;
  config.security.asset_scope_allow = {"**"};
  config.build = {std::string(kDevUrl), std::string(kFrontendDist)};
  config.bundle_icons = {std::string(kBundleIcon)};
  config.plugins = {"dialog"};

  // The version text is parsed at run time, and a value that is not a semantic version throws
  // here, the function's one explicit throw.
  auto version = parse_semver(kVersionText);
  if (!version) throw std::runtime_error("the compiled-in version is not a semantic version");
  // Name and version come from the product constants; authors and description stay empty.
  PackageInfo package{std::string(kProductName), *version, "zelvo", "", ""};

  std::vector<PermissionSet> sets = core_permission_sets();

  // Resolve the one capability: each granted command gets its own rule.
  PermissionList permissions;
  // One shared rule: the page must be of local origin and the window label must match "main".
  const PermissionRule rule{true, std::string(kCapabilityWindows)};
  // The outer loop runs over the granted identifiers and the inner one over the sets, so a granted
  // name with no matching set adds nothing. For the "window" set, "title" becomes
  // "plugin:window|title". All nine sets are granted, giving 92 core commands.
  for (std::string_view granted : kCoreDefaultSets) {
    for (const PermissionSet& set : sets) {
      if (set.identifier != granted) continue;
      for (const std::string& command : set.commands) {
        permissions.allow(std::string(kShellCommandPrefix) + set.facility + "|" + command, rule);
      }
    }
  }
  // The dialog names are already full command names and get the same rule, bringing the list to 95
  // entries. insert_or_assign keeps one entry per name.
  for (std::string_view command : kDialogCommands) permissions.allow(std::string(command), rule);

  // AssetSource holds string_view keys and bytes, so the table's text must outlive the returned
  // context.
  return std::unique_ptr<AppContext>(new AppContext{std::move(config), AssetSource(assets),
                                                    compiled_window_icon(), std::move(package),
                                                    std::move(sets), std::move(permissions)});
}

}  // namespace zelvo::shell
