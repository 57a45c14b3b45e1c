#pragma once
// The start-up context: everything the shell and its plugins are configured
// with, built once from compiled-in values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/access.h"
#include "core/json.h"
#include "core/semver.h"
#include "core/url.h"

namespace velmora {

struct SecurityPolicy {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool prototype_freezing = false;
  bool policy_modification_disabled = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_scope;
  std::optional<std::string> bridge_isolation;
  std::vector<std::string> profile_ids;
  std::optional<std::vector<std::pair<std::string, std::string>>> response_headers;
};

enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class Theme { light, dark };

// A start page: a path relative to the frontend origin, or an external URL.
struct AppRelativePath {
  std::string path;
};
using WindowUrl = std::variant<AppRelativePath, Url>;

struct WindowSettings {
  std::string label;
  WindowUrl url = AppRelativePath{"index.html"};
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;

  bool create_at_start = true;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focused = true;
  bool focusable = true;
  bool visible = true;
  bool decorated = true;
  bool shadowed = true;
  bool link_preview_enabled = true;

  bool centered = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool hidden_from_taskbar = false;
  bool title_hidden = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_keys_enabled = false;
  bool browser_extensions_enabled = false;
  bool secure_custom_scheme = false;
  bool scripts_disabled = false;
  bool input_accessory_view_hidden = false;

  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;

  std::optional<Json> window_buttons_position;
  std::optional<Json> window_effects;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_class_name;
  std::optional<std::string> tab_group_id;
  std::optional<std::string> extra_browser_args;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<double> overflow_margin;
  std::optional<std::uint32_t> background_color;  // 0xRRGGBBAA
  std::optional<std::string> data_store_id;
  std::optional<Theme> theme;  // absent: follows the system
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
};

struct BuildSettings {
  std::optional<Url> dev_url;
  std::optional<Url> frontend_origin;
};

struct BundleSettings {
  std::vector<std::string> icon_paths;
};

// Per-plugin settings, looked up by plugin name only.
class PluginSettings {
 public:
  void insert(std::string plugin, Json value) { entries_.insert_or_assign(std::move(plugin), std::move(value)); }
  const Json* find(std::string_view plugin) const {
    auto it = entries_.find(std::string(plugin));
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Json> entries_;
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecurityPolicy security;
  bool expose_global_api = false;
  bool private_platform_api = false;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugin_settings;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // references program data, never copied
};

// Files the built-in page scheme could serve from inside the program.
// A hash of an inline script or style that a served page may run, written
// as the policy writes it without quotes ("sha256-<base64>").
struct SourceHash {
  enum class Kind { script, style };
  Kind kind;
  std::string value;
};

class AssetTable {
 public:
  using Bytes = std::span<const std::uint8_t>;

  AssetTable() = default;
  AssetTable(NameMap<Bytes> files, std::vector<SourceHash> global_hashes,
             NameMap<std::vector<SourceHash>> page_hashes)
      : files_(std::move(files)), script_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {}

  void setup() {}
  std::optional<Bytes> get(std::string_view path) const;
  std::vector<std::pair<std::string, Bytes>> entries() const;
  // The hashes that apply to every page, then that page's own.
  std::vector<SourceHash> hashes_for(std::string_view page_path) const;

 private:
  NameMap<Bytes> files_;
  std::vector<SourceHash> script_hashes_;
  NameMap<std::vector<SourceHash>> page_hashes_;
};

struct AppContext {
  AppSettings config;
  ProductInfo product_info;
  std::optional<IconImage> window_icon;
  std::optional<IconImage> app_icon;
  AccessControl access_control;
  AssetTable assets;
  std::optional<std::string> plugin_scripts;
};

// Builds the start-up context from the compiled-in values. Fails only when a
// built-in value does not parse.
Result<AppContext> build_app_context(AssetTable assets);

// The URL a window's start page resolves to: "index.html" stands for the
// frontend origin itself, any other relative path is joined onto it.
Result<Url> resolve_window_url(const WindowSettings& window, const BuildSettings& build);

}  // namespace velmora
