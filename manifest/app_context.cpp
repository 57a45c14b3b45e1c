// Builds the start-up context from compiled-in values, in a fixed order.
#include "build_config.h"
#include "core/context.h"
#include "permissions.h"
#include "program_version.h"

namespace velmora {
namespace {

// The one window's settings; its label "main" is also the window and web-view label the bridge
// benchmark sends.
WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = AppRelativePath{"index.html"};
  w.title = "Velmora";
  w.width = 1280.0;
  w.height = 800.0;
  w.min_width = 1024.0;
  w.min_height = 600.0;
  return w;
}

SecurityPolicy security_policy() {
  SecurityPolicy p;
  p.content_security_policy = std::string(build_config::content_security_policy);
  return p;
}

// Passes a success through unchanged and prefixes a failure's message with what was parsed, so a
// bad dev URL reports "dev_url: " followed by the parser's own message.
template <class T>
Result<T> named(Result<T> r, std::string_view what) {
  if (!r) return fail(std::string(what) + ": " + r.error().message);
  return r;
}

}  // namespace

// Each step that can fail returns before the context is assembled, so a caller gets either the
// whole context or the first error, never a partial result.
Result<AppContext> build_app_context(AssetTable assets) {
  AppSettings config;
  config.product_name = "Velmora";
  config.version = std::string(program_version());
  config.identifier = "health.velmora.desktop";

  config.windows.push_back(main_window());
  config.security = security_policy();

  auto dev_url = named(Url::parse(build_config::dev_url), "dev_url");
  if (!dev_url) return std::unexpected(dev_url.error());
  auto frontend_origin = named(Url::parse(build_config::frontend_origin), "frontend_origin");
  if (!frontend_origin) return std::unexpected(frontend_origin.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_origin = std::move(*frontend_origin);

  config.bundle.icon_paths = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                              "icons/icon.ico"};

  config.plugin_settings.insert("sql", Json{{"preload", Json::array({"sqlite:letters.db"})}});
  Json updater = Json::object();
  updater["endpoints"] = Json::array({std::string(build_config::update_endpoint)});
  updater["pubkey"] = std::string(build_config::update_pubkey);
  config.plugin_settings.insert("updater", std::move(updater));

  AssetTable own_assets = std::move(assets);

  ProductInfo info;
  info.name = "Velmora";
  // Parsed from the same program_version() text as config.version above, so the two versions
  // always agree; text that SemVer::parse rejects fails the whole build.
  auto version = named(SemVer::parse(program_version()), "version");
  if (!version) return std::unexpected(version.error());
  info.version = std::move(*version);
  info.authors = "Velmora <it@velmora.example>";
  info.description = "Velmora Desktop \u2014 Local letter archive for clinicians";
  info.package_name = "app";

  AccessControl access;
  access.catalog = manifest::build_permission_catalog();
  // Built separately from the catalog above, with the build's remote URL pattern as its input; a
  // failure ends the build like the parses above.
  auto table = manifest::build_permission_table(build_config::remote_url_pattern);
  if (!table) return std::unexpected(table.error());
  access.table = std::move(*table);

  AppContext ctx;
  ctx.config = std::move(config);
  ctx.product_info = std::move(info);
  ctx.app_icon = std::nullopt;
  // Only the window icon is set, 32 by 32 pixels from the compiled-in RGBA data; app_icon and
  // plugin_scripts stay empty.
  ctx.window_icon = IconImage{32, 32, build_config::window_icon_rgba};
  ctx.access_control = std::move(access);
  ctx.assets = std::move(own_assets);
  ctx.plugin_scripts = std::nullopt;
  return ctx;
}

}  // namespace velmora
