// The compiled-in configuration, as the shell and the plugins will read it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"

namespace velmora {
namespace {

// Every test shares one context, built on first use through a function-local static. It is built
// with an empty AssetTable, which AssetTableIsEmpty relies on.
const AppContext& context() {
  static const AppContext ctx = [] {
    auto built = build_app_context(AssetTable{});
    EXPECT_TRUE(built.has_value()) << built.error().message;
    return std::move(*built);
  }();
  return ctx;
}

TEST(Config, MainWindowOpensTheOriginRootItself) {
  const auto& w = context().config.windows.at(0);
  // The main window's URL resolves to the frontend origin itself, with path "/" and nothing more.
  auto url = resolve_window_url(w, context().config.build);
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->to_string(), VELMORA_TEST_REMOTE_ORIGIN "/");
  EXPECT_EQ(url->path, "/");
  // Any other relative path is joined onto the origin.
  WindowSettings other = w;
  // A relative path is joined onto the origin with one slash: "letters/index.html" becomes
  // "/letters/index.html".
  other.url = AppRelativePath{"letters/index.html"};
  EXPECT_EQ(resolve_window_url(other, context().config.build)->path, "/letters/index.html");
}

TEST(Config, MainWindowSettings) {
  ASSERT_EQ(context().config.windows.size(), 1u);
  const auto& w = context().config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_EQ(w.min_width, 1024.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.devtools.has_value());
  // Each flag is copied into an initializer list, so one loop checks all of the flags that must be
  // on and the next all that must be off.
  for (bool on : {w.create_at_start, w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable, w.closable,
                  w.focused, w.focusable, w.visible, w.decorated, w.shadowed, w.link_preview_enabled})
    EXPECT_TRUE(on);
  for (bool off : {w.centered, w.fullscreen, w.maximized, w.transparent, w.always_on_top, w.always_on_bottom,
                   w.visible_on_all_workspaces, w.content_protected, w.hidden_from_taskbar, w.title_hidden,
                   w.accept_first_mouse, w.incognito, w.zoom_keys_enabled, w.browser_extensions_enabled,
                   w.secure_custom_scheme, w.scripts_disabled, w.input_accessory_view_hidden})
    EXPECT_FALSE(off);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
}

TEST(Config, IdentityAndProductInfo) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Velmora");
  EXPECT_EQ(c.config.version, "1.0.0-beta.1");
  EXPECT_EQ(c.config.identifier, "health.velmora.desktop");
  // Byte lengths are pinned beside the text, so a stray space or an altered character fails in a
  // second way too.
  EXPECT_EQ(c.config.identifier.size(), 22u);
  EXPECT_EQ(c.product_info.authors, "Velmora <it@velmora.example>");
  EXPECT_EQ(c.product_info.authors.size(), 28u);
  EXPECT_EQ(c.product_info.package_name, "app");
  const auto& d = c.product_info.description;
  EXPECT_EQ(d, "Velmora Desktop \u2014 Local letter archive for clinicians");
  EXPECT_EQ(d.size(), 55u);
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character. The em dash
  // adds 3 bytes but only 1 character, so 55 bytes make 53 characters.
  auto chars = std::count_if(d.begin(), d.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
  EXPECT_EQ(chars, 53);
  // The pre-release tag "-beta.1" ranks the version below the plain 1.0.0 release, as the SemVer
  // ordering test shows.
  EXPECT_LT(c.product_info.version, *SemVer::parse("1.0.0"));
  EXPECT_FALSE(c.app_icon.has_value());
  ASSERT_TRUE(c.window_icon.has_value());
  EXPECT_EQ(c.window_icon->width, 32u);
  // 4096 bytes of RGBA is 32 × 32 × 4, so the 32-wide icon is also 32 tall.
  EXPECT_EQ(c.window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(c.plugin_scripts.has_value());
  EXPECT_FALSE(c.config.expose_global_api);
  EXPECT_EQ(c.config.bundle.icon_paths,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(Config, BuildUrls) {
  const auto& b = context().config.build;
  ASSERT_TRUE(b.frontend_origin && b.dev_url);
  EXPECT_EQ(b.frontend_origin->to_string(), VELMORA_TEST_REMOTE_ORIGIN "/");
  // origin() drops the trailing slash that to_string() shows.
  EXPECT_EQ(b.frontend_origin->origin(), VELMORA_TEST_REMOTE_ORIGIN);
  EXPECT_EQ(b.dev_url->to_string(), "http://localhost:1420/");
}

TEST(Config, AssetTableIsEmpty) {
  const auto& a = context().assets;
  // No path finds an entry, including the empty path and "/".
  for (auto path : {"index.html", "", "/", "offline.html", "assets/app.js"}) EXPECT_FALSE(a.get(path)) << path;
  EXPECT_TRUE(a.entries().empty());
  EXPECT_TRUE(a.hashes_for("index.html").empty());
}

TEST(Config, PluginSettingsHoldSqlAndUpdaterOnly) {
  const auto& p = context().config.plugin_settings;
  // Exactly two entries exist; find returns nullptr for each plugin without one.
  EXPECT_EQ(p.size(), 2u);
  for (auto name : {"fs", "dialog", "store", "shell", "notification"}) EXPECT_EQ(p.find(name), nullptr) << name;
  ASSERT_NE(p.find("sql"), nullptr);
  EXPECT_EQ(*p.find("sql"), Json::parse(R"({"preload":["sqlite:letters.db"]})"));
  const Json* u = p.find("updater");
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->at("endpoints").size(), 1u);
  EXPECT_EQ(u->at("endpoints")[0].get<std::string>(),
            "https://" VELMORA_TEST_UPDATE_HOST "/storage/v1/object/public/desktop-releases/latest.json");
  EXPECT_EQ(u->at("pubkey").get<std::string>(), VELMORA_TEST_UPDATE_PUBKEY);
  // Keys of each entry in byte order.
  EXPECT_EQ(u->begin().key(), "endpoints");
}

TEST(Config, SecurityPolicy) {
  const auto& s = context().config.security;
  ASSERT_TRUE(s.content_security_policy);
  // Directive by directive, each with its sources in order: which outside
  // services the pages may load from and talk to.
  const std::pair<std::string_view, std::string_view> directives[] = {
      {"default-src", "'self'"},
      {"script-src", "'self' 'unsafe-inline' https://va.vercel-scripts.com"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' data: blob: https://*.supabase.co https://www.gravatar.com https://cdn.auth0.com"},
      {"connect-src",
       "'self' https://*.auth0.com https://*.supabase.co wss://*.supabase.co https://api.anthropic.com "
       "https://api.openai.com https://api.deepgram.com wss://api.deepgram.com https://api.stripe.com "
       "https://eutils.ncbi.nlm.nih.gov https://www.ncbi.nlm.nih.gov https://api.openalex.org "
       "https://www.uptodate.com https://id.uptodate.com https://bestpractice.bmj.com https://www.dynamed.com "
       "https://www.nice.org.uk https://*.upstash.io https://*.sentry.io"},
      {"media-src", "'self' blob: https://*.supabase.co"},
      {"frame-src", "'self' blob: https://*.auth0.com https://*.supabase.co"},
      {"worker-src", "'self' blob:"},
      {"child-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      {"frame-ancestors", "'none'"},
      {"manifest-src", "'self'"},
      {"report-uri", "/api/csp-report"},
  };
  // Directives are joined with "; " and each name is separated from its sources by one space, with
  // no leading or trailing separator.
  std::string expected;
  for (const auto& [name, sources] : directives)
    expected += (expected.empty() ? "" : "; ") + std::string(name) + " " + std::string(sources);
  EXPECT_EQ(*s.content_security_policy, expected);
  // The total length is pinned as well, so any added or dropped source shows up as a changed
  // count.
  EXPECT_EQ(s.content_security_policy->size(), 982u);
  // Every other security option is off, absent or empty.
  EXPECT_FALSE(s.dev_content_security_policy);
  EXPECT_FALSE(s.prototype_freezing);
  EXPECT_FALSE(s.policy_modification_disabled);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_scope.empty());
  EXPECT_FALSE(s.bridge_isolation);
  EXPECT_TRUE(s.profile_ids.empty());
  EXPECT_FALSE(s.response_headers);
}

TEST(SemVer, Ordering) {
  // Each row ranks strictly below the next.
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.1", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                             "1.2.0", "10.0.0"};
  // Only adjacent rows are compared, and strict ordering carries down the chain. The rows show
  // several rules: 1.0.0-beta.2 ranks below 1.0.0-beta.11 because numeric parts compare as
  // numbers; "alpha.1" ranks below "alpha.beta"; and "alpha" ranks below "alpha.1".
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata after "+" takes no part in comparison.
  EXPECT_EQ(*SemVer::parse("1.0.0+build.5"), *SemVer::parse("1.0.0"));
  // Each of these is rejected: too few or too many parts, a leading zero in a number or in a
  // numeric pre-release part, an empty pre-release or empty identifier, letters where numbers
  // belong, and trailing whitespace.
  for (auto bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "a.b.c", "1.0.0 "})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

}  // namespace
}  // namespace velmora
