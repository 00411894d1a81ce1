// The compiled-in context: identity, window, security settings and the permission list.
#include "shell/config.hpp"

#include <gtest/gtest.h>

using namespace zelvo::shell;

namespace {

// Every test shares one context: the function-local static is built from the embedded assets on
// the first call only, and each later call returns a reference to that same object.
const AppContext& context() {
  static const auto ctx = build_app_context(embedded_assets());
  return *ctx;
}

}  // namespace

TEST(AppContext, IdentityWindowAndSecurity) {
  const AppContext& ctx = context();
  EXPECT_EQ(ctx.config.identity.identifier, "app.zelvo.r3avereroz");
  EXPECT_EQ(ctx.config.identity.product_name, "ZELV\xC3\x98");
  EXPECT_EQ(ctx.config.identity.version, "1.1.0");
  // ASSERT rather than EXPECT, because windows[0] below would read past the end of an empty
  // vector.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create_at_start);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ZELV\xC3\x98");
  EXPECT_EQ(w.inner_size.width, 1280);
  EXPECT_EQ(w.inner_size.height, 820);
  EXPECT_EQ(w.min_inner_size.width, 980);
  EXPECT_EQ(w.min_inner_size.height, 680);
  // Tested as a boolean rather than compared to a value: the window is expected to have no maximum
  // size at all.
  EXPECT_FALSE(w.max_inner_size);
  EXPECT_TRUE(w.resizable && w.visible && w.decorations && w.javascript_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.zoom_hotkeys_enabled ||
               w.incognito || w.centered);
  EXPECT_FALSE(ctx.config.security.content_security_policy);
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_EQ(ctx.config.security.asset_scope_allow, std::vector<std::string>{"**"});
  EXPECT_TRUE(ctx.config.security.asset_scope_deny.empty());
  EXPECT_EQ(ctx.config.bundle_icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_EQ(ctx.package.name, "ZELV\xC3\x98");
  EXPECT_EQ(ctx.package.crate_name, "zelvo");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_EQ(ctx.icon.width, 32);
  EXPECT_EQ(ctx.icon.height, 32);
  // A 32 by 32 icon at four bytes per pixel (RGBA) gives 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(ctx.icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.assets.size(), embedded_assets().size());
}

TEST(SemVer, ParsesOnlyPlainVersions) {
  auto v = parse_semver("1.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  // Each input breaks one rule: empty, two parts, four parts, a leading zero in "01", letters, an
  // empty middle part, a trailing dash. Streaming `bad` names the input that failed.
  for (std::string_view bad : {"", "1.1", "1.1.0.0", "1.01.0", "a.b.c", "1..0", "1.1.0-"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(PermissionList, ResolvesNinetyFiveShellCommands) {
  const PermissionList& acl = context().permissions;
  // The core sets' command counts sum to 92 while the list holds 95, so the list is more than the
  // union of these nine sets.
  EXPECT_EQ(acl.size(), 95u);
  std::size_t from_sets = 0;
  for (const PermissionSet& set : context().core_permission_sets) from_sets += set.commands.size();
  EXPECT_EQ(from_sets, 92u);
  EXPECT_EQ(context().core_permission_sets.size(), 9u);
}

TEST(PermissionList, DecidesByCommandWindowAndOrigin) {
  const PermissionList& acl = context().permissions;
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:dialog|confirm", "main", true, true},
      {"plugin:path|join", "main", true, true},  // allowed though the page never calls it
      {"plugin:window|title", "main", true, true},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:dialog|save", "main", true, false},
      {"plugin:dialog|Open", "main", true, false},  // exact names only
      {"plugin:dialog|open", "other", true, false},
      {"plugin:dialog|open", "main2", true, false},
      {"plugin:dialog|open", "main", false, false},
      {"load_library", "main", true, false},  // program commands are never in the list
  };
  // A command that is allowed for "main" from a local origin is refused for any other window
  // label, including "main2", and for a non-local origin.
  for (const Case& c : cases) {
    auto refusal = acl.check(c.command, c.window, c.local);
    // check returns no value to allow and a refusal text to refuse, so "allowed" must match the
    // absence of a value.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command << " " << c.window;
    if (refusal) {
      // Every refusal is the same sentence around the command name, which acl_refusal_text below
      // builds directly.
      EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
  EXPECT_EQ(acl_refusal_text("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
}
