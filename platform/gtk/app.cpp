#include "gtk/app.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/links.h"
#include "bridge_js.h"
#include "drops_js.h"
#include "families/families.h"
#include "gtk/display_failure.h"
#include "gtk/drop_watch.h"
#include "gtk/gobject_ptr.h"
#include "gtk/main_loop.h"
#include "gtk/scheme.h"
#include "gtk/web_window.h"

namespace velmora {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Earlier versions kept the engine's data inside the application's data
// folder, where the stores are. Moving it keeps the pages' local storage,
// databases and logins. When the new folder exists too, neither can simply
// replace the other: both stay, and the user is told.
void move_old_webview_data(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(old_dir, ec))) return;
  if (std::filesystem::exists(std::filesystem::symlink_status(new_dir, ec))) {
    std::string line = "The web view's data of an earlier version in " + old_dir.string() +
                       " was left there and not carried over (local storage included): " + new_dir.string() +
                       " exists already\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  std::filesystem::create_directories(new_dir.parent_path(), ec);
  std::filesystem::rename(old_dir, new_dir, ec);
  if (ec) {
    std::string line = "Failed to move the web view's data to " + new_dir.string() + ": " + ec.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace

// ---- GtkWebWindow ----

GtkWebWindow::GtkWebWindow(App& app, std::string label, GtkWidget* window, GtkWidget* menu_slot,
                           WebKitWebView* webview)
    : app_(app), label_(std::move(label)), window_(window), menu_slot_(menu_slot), webview_(webview) {}

Result<void> GtkWebWindow::run_script(std::string script) {
  if (!alive_) return fail("the window has been closed");
  // Holding a weak reference: a script for a window that has gone is dropped.
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  app_.post_main([weak, script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->alive_) return;
    webkit_web_view_evaluate_javascript(self->webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

// ---- App ----

App::App(AppContext context, PathService paths, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook hook)
    : context_(std::move(context)),
      paths_(std::move(paths)),
      plugins_(std::move(plugins)),
      setup_hook_(std::move(hook)),
      workers_(std::max(4u, std::thread::hardware_concurrency())),
      menus_(std::make_unique<MenuKit>()) {}

App::~App() = default;

void App::post_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

void App::post_worker(std::function<void()> fn) { workers_.post(std::move(fn)); }

std::shared_ptr<Window> App::find_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

Plugin* App::plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void App::add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)> listener) {
  drop_listeners_.push_back(std::move(listener));
}

void App::add_document_end_listener(std::function<void(std::string_view webview_label)> listener) {
  document_end_listeners_.push_back(std::move(listener));
}

void App::on_drop(const std::string& label, const Drop& drop) {
  for (auto& l : drop_listeners_) l(drop.paths);
  bridge().events().emit(drop_event, drop_event_payload(drop), label);
}

void App::on_window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->mark_destroyed();
  windows_.erase(it);
  if (windows_.empty()) quit();
}

void App::quit() {
  if (quit_watch_) quit_watch_->arm();
  gtk_main_quit();
}

Result<void> App::build() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display (is DISPLAY set?)");
  keep_on_display_failure([this] { keep_what_must_not_be_lost(); });

  auto data_dir = paths_.resolve(BaseDirectory::app_data);
  auto webview_dir = paths_.webview_data_directory();
  auto cache_dir = paths_.resolve(BaseDirectory::app_cache);
  if (!data_dir || !webview_dir || !cache_dir) return fail("per-user directories are not available");
  move_old_webview_data(*data_dir / "webview", *webview_dir);
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", webview_dir->c_str(),
                                                       "base-cache-directory", (*cache_dir / "webview").c_str(),
                                                       nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());

  std::vector<std::string> own_schemes{std::string(page_scheme)};
  if (!context_.config.build.frontend_origin) return fail("no frontend origin configured");
  bridge_ = std::make_unique<Bridge>(
      context_.access_control.table, *context_.config.build.frontend_origin, own_schemes, *this,
      [this](const std::string& webview_label, std::string script) {
        post_main([this, webview_label, script = std::move(script)]() mutable {
          if (auto w = find_window(webview_label)) (void)w->run_script(std::move(script));
        });
      },
      make_launch_key());
  register_schemes(*this, web_context_);

  for (auto& [name, commands] : builtin_families(*this)) bridge_->add_family(std::move(name), std::move(commands));

  for (auto& plugin : plugins_) {
    CommandSet commands;
    auto ok = plugin->initialize(*this, context_.config.plugin_settings.find(plugin->name()), commands);
    if (!ok) return fail("plugin \"" + std::string(plugin->name()) + "\" failed to initialize: " + ok.error().message);
    bridge_->add_family(std::string(plugin->name()), std::move(commands));
  }
  return {};
}

std::string page_scripts(std::string bridge_script, std::span<const std::unique_ptr<Plugin>> plugins,
                         bool expose_global_api) {
  std::string script = std::move(bridge_script);
  auto append = [&script](std::string extra) {
    if (!extra.empty()) script += "\n" + extra;
  };
  for (const auto& plugin : plugins) append(plugin->page_script());
  if (expose_global_api)
    for (const auto& plugin : plugins) append(plugin->global_api_script());
  return script;
}

std::string App::page_scripts() const {
  std::string script = replace_all(std::string(bridge_js), "__LAUNCH_KEY__", bridge_->launch_key());
  script = replace_all(std::move(script), "__SCHEME__", bridge_scheme);
  script = replace_all(std::move(script), "__CHANNEL_FETCH__", channel_fetch_command);
  script = replace_all(std::move(script), "__ROWS_TYPE__", rows_content_type);
  return velmora::page_scripts(std::move(script), plugins_, context_.config.expose_global_api);
}

namespace {

// Links the window does not show itself go to the desktop's handler, or
// nowhere; either way the page on show stays. `shown` is the page whose
// script or link asks: the document the window last committed, not the web
// view's URI, which already names a page that is still loading. Returns
// whether the engine must not go on.
bool keep_page(App& app, const std::string& label, const std::string& shown, WebKitNavigationAction* action,
               bool new_window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  auto verdict = navigation_verdict({.url = target,
                                     .new_window = new_window,
                                     .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                                     .page_may_open_links = app.bridge().allows(open_link_command, shown, label, label)});
  if (verdict == NavigationVerdict::proceed) return false;
  // The opener's own rules apply; a link it refuses just goes nowhere.
  if (verdict == NavigationVerdict::open_externally) (void)open_external_url(target);
  return true;
}

GdkPixbuf* icon_pixbuf(const IconImage& icon) {
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
}

}  // namespace

Result<void> App::create_window(const WindowSettings& s) {
  auto url = resolve_window_url(s, context_.config.build);
  if (!url) return std::unexpected(url.error());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(s.width), static_cast<int>(s.height));
  gtk_window_set_resizable(GTK_WINDOW(window), s.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), s.decorated);
  gtk_window_set_deletable(GTK_WINDOW(window), s.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), s.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), s.hidden_from_taskbar);
  if (s.min_width || s.min_height || s.max_width || s.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (s.min_width || s.min_height) {
      g.min_width = static_cast<int>(s.min_width.value_or(0));
      g.min_height = static_cast<int>(s.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
      g.max_width = static_cast<int>(s.max_width.value_or(G_MAXINT));
      g.max_height = static_cast<int>(s.max_height.value_or(G_MAXINT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  if (s.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (context_.window_icon) {
    auto pixbuf = adopt(icon_pixbuf(*context_.window_icon));
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
  }

  auto content = adopt(webkit_user_content_manager_new());
  // The bridge and the plugins' scripts go to the top frame only; the drop
  // guard goes to every frame, since a drop onto a frame that leaves it to
  // the engine navigates the whole window. It holds nothing a frame of
  // another origin could use.
  for (auto [text, frames] : {std::pair{page_scripts(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME},
                              std::pair{std::string(drops_js), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES}}) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);  // a boxed type, not a GObject
  }
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                               "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, !s.scripts_disabled);
  // A page's listeners and resources end with its document, so a page kept
  // for going back would come back holding dead ids: it is loaded afresh.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_slot, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(webview), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  auto handle = std::make_shared<GtkWebWindow>(*this, s.label, window, menu_slot, webview);
  windows_.insert_or_assign(s.label, handle);
  connect(window, "destroy", [this, label = s.label](GtkWidget*) { on_window_destroyed(label); });
  // A committed load means a new document in the main frame: it is the page
  // on show from now on, the old page's event listeners and resources go,
  // and so does what it had changed.
  auto shown = std::make_shared<std::string>();
  connect(webview, "load-changed", [this, label = s.label, shown](WebKitWebView* view, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    *shown = uri ? uri : "";
    bridge().forget_document(label);
    for (auto& l : document_end_listeners_) l(label);
  });
  connect(webview, "decide-policy",
          [this, label = s.label, shown](WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) -> gboolean {
            bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (!keep_page(*this, label, *shown, action, new_window)) return FALSE;  // the engine's own handling
            webkit_policy_decision_ignore(decision);
            return TRUE;
          });
  // window.open asks for a web view of its own, without a new-window policy
  // decision first. The link goes where a target="_blank" link would; the
  // page gets no window either way.
  connect(webview, "create",
          [this, label = s.label, shown](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            keep_page(*this, label, *shown, action, true);
            return nullptr;
          });
  if (s.drag_drop_enabled) watch_drops(webview, [this, label = s.label](const Drop& drop) { on_drop(label, drop); });

  auto uri = url->to_string();
  webkit_web_view_load_uri(webview, uri.c_str());
  if (s.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (s.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (s.visible) gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(webview));
  return {};
}

void App::on_ready() {
  for (const auto& w : context_.config.windows) {
    if (!w.create_at_start) continue;
    if (auto ok = create_window(w); !ok) {
      std::string line = "Failed to create window \"" + w.label + "\": " + ok.error().message + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (default_menu) {
    auto bar = make_menu_bar(*this, default_menu_table(context_.config.product_name));
    auto installed = bar ? install_menu_bar(*this, std::move(*bar)) : std::unexpected(bar.error());
    if (!installed) {
      std::string line = "Failed to install the default menu: " + installed.error().message + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (setup_hook_) {
    if (auto ok = setup_hook_(*this); !ok) {
      std::string line = "Failed to setup app: " + ok.error().message + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::abort();
    }
  }
}

void App::run() {
  // A polite request to quit (SIGTERM, SIGINT, SIGHUP) ends the loop like closing
  // the last window, so plugins still save what they hold. Whatever is
  // pending (a dialog, a command that runs on, a page that hangs), the
  // program ends within two seconds: the orderly exit gets one, the forced
  // one saves the stores in the rest.
  quit_watch_ = std::make_unique<QuitWatch>(
      std::chrono::seconds(1), [this] { post_main([this] { quit(); }); }, [this] { force_exit(); });
  quit_watch_->catch_signals();
  post_main([this] { on_ready(); });
  gtk_main();
  quit_watch_->arm();
  for (auto& plugin : plugins_) plugin->on_exit();
  std::fflush(nullptr);
  // Not exit(): worker threads may still run commands, and the static
  // objects they use must not be destroyed under them.
  std::_Exit(0);
}

void App::force_exit() {
  static constexpr std::string_view line = "Quitting took too long; saving the stores and ending now\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  keep_what_must_not_be_lost();
  std::_Exit(0);
}

void App::keep_what_must_not_be_lost() {
  for (auto& plugin : plugins_) plugin->on_forced_exit();
  std::fflush(nullptr);
}

// ---- shell operations ----

AppBuilder new_app_builder() { return AppBuilder{}; }

void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
  std::erase_if(builder.plugins, [&](const auto& p) { return p->name() == plugin->name(); });
  builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup_hook = std::move(hook); }

Error run_app(AppBuilder builder, AppContext context) {
  auto exe = PathService::current_executable();
  if (!exe) return exe.error();
  PathService paths(context.config.identifier, *exe);
  // The application lives until the process ends.
  auto* app = new App(std::move(context), std::move(paths), std::move(builder.plugins), std::move(builder.setup_hook));
  app->default_menu = builder.default_menu;
  if (auto ok = app->build(); !ok) {
    delete app;
    return ok.error();
  }
  app->run();
}

const PathService& path_service(App& app) { return app.paths(); }
Result<std::filesystem::path> resource_directory(const PathService& paths) { return paths.resource_directory(); }
std::shared_ptr<Window> find_window(App& app, std::string_view label) { return app.find_window(label); }
Result<void> run_script(Window& window, std::string script) { return window.run_script(std::move(script)); }
Runtime& runtime(App& app) { return app; }

}  // namespace velmora
