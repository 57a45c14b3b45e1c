#include "plugins/store/store_plugin.h"

#include <cstdio>
#include <limits>

#include "plugins/store/atomic_file.h"
#include "store_js.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {


// Like a page's setTimeout, delays beyond about 24 days are refused.
constexpr std::uint64_t max_save_delay_ms = std::numeric_limits<std::int32_t>::max();

using SaveDelay = std::optional<std::chrono::milliseconds>;

// "autoSave": true (the default delay), false (no saving until asked or
// the exit) or a delay in milliseconds.
struct AutoSave {
  Result<SaveDelay> read(Json& value, std::string_view name, const Call&) const {
    if (value.is_boolean()) return value.get<bool>() ? StoreOptions{}.save_delay : std::nullopt;
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() <= max_save_delay_ms)
      return std::chrono::milliseconds(value.get<std::uint64_t>());
    return fail(invalid_args(std::string(name) + " must be true, false or a delay in milliseconds up to " +
                             std::to_string(max_save_delay_ms)));
  }
};

struct Defaults {
  Result<Json> read(Json& value, std::string_view name, const Call&) const {
    if (!value.is_object()) return fail(arg::must_be(name, "an object"));
    return std::move(value);
  }
};

StoreOptions store_options(std::optional<Json> defaults, std::optional<SaveDelay> save_delay, bool create_new,
                           bool override_defaults) {
  StoreOptions options;
  if (defaults) options.defaults = std::move(*defaults);
  if (save_delay) options.save_delay = *save_delay;
  options.create_new = create_new;
  options.override_defaults = override_defaults;
  return options;
}

// The "options" of a load.
const auto options_arg = arg::record(store_options, arg::optional("defaults", Defaults{}),
                                     arg::optional("autoSave", AutoSave{}), arg::defaulted("createNew", arg::Flag{}, false),
                                     arg::defaulted("overrideDefaults", arg::Flag{}, false));

const auto path_arg = arg::required("path", arg::Text{});
const auto key_arg = arg::required("key", arg::Text{});

}  // namespace

Result<void> StorePlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  auto data_dir = runtime.paths().resolve(BaseDirectory::app_data);
  if (!data_dir) return fail("no application data directory: " + data_dir.error().message);
  start({*data_dir, runtime.resources(), runtime.events(), std::make_unique<ThreadTimer>()}, commands);
  return {};
}

void StorePlugin::start(Environment env, CommandSet& commands) {
  scope_.allow(env.data_dir, true);
  // The directory as the scope sees it (links resolved), to tell it apart
  // from the files inside it.
  data_dir_ = scope_.check(env.data_dir).value_or(env.data_dir);
  resources_ = &env.resources;
  events_ = &env.events;
  timer_ = std::move(env.timer);
  flush_ = std::move(env.flush);
  add_commands(commands);
}

std::string StorePlugin::global_api_script() const { return std::string(store_js); }

void StorePlugin::on_exit() {
  // No delayed save may run while, or after, the final one is written.
  if (timer_) timer_->stop();
  save_all();
}

// The orderly exit is stuck somewhere, perhaps in the middle of on_exit on
// the main thread, or the display failed and the process ends without it:
// saving again is safe, since each store writes one save at a time and skips
// what is already on disk.
void StorePlugin::on_forced_exit() { save_all(); }

void StorePlugin::save_all() {
  // Stores that their page has let go count too: they may not have ended yet.
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [file, weak] : loaded_)
      if (auto store = weak.lock()) stores.push_back(std::move(store));
  }
  for (const auto& store : stores)
    if (auto ok = store->save_if_dirty(); !ok) {
      std::string line = "Failed to save store " + store->path() + ": " + ok.error().message + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

Result<fs::path> StorePlugin::store_file(const std::string& path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return fail(invalid_args("path must name a file"));
  auto file = scope_.check(data_dir_ / path);
  if (!file || *file == data_dir_ || file->filename().empty())
    return fail("store path \"" + path + "\" is outside the application data directory");
  return *file;
}

Json StorePlugin::find_loaded(const fs::path& file) const {
  auto it = loaded_.find(file);
  if (it == loaded_.end()) return nullptr;
  auto store = it->second.lock();
  // A store whose id the page has closed may live on for a moment while a
  // save finishes; it no longer counts as loaded.
  if (!store) return nullptr;
  auto held = resources_->get<Store>(store->rid());
  if (!held || *held != store) return nullptr;
  return store->rid();
}

Result<std::uint32_t> StorePlugin::load(const Caller& owner, const std::string& path, StoreOptions options) {
  auto file = store_file(path);
  if (!file) return std::unexpected(file.error());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (Json rid = find_loaded(*file); !rid.is_null()) {
      // Starting afresh would pull the store from under whoever holds it.
      if (options.create_new) return fail("store \"" + path + "\" is already loaded; close it first");
      return rid.get<std::uint32_t>();
    }
    // An earlier store of this file (its page closed it, or went) may still
    // be saving; what it writes must be on disk before the file is read.
    if (!files_->in_use(*file)) break;
    lock.unlock();
    files_->wait_until_unused(*file);
    lock.lock();
  }
  auto announce = [events = events_](const Store& store, const std::string& key, const Json& value, bool exists) {
    events->emit(store_change_event, Json{{"path", store.path()},
                                          {"resourceId", store.rid()},
                                          {"key", key},
                                          {"value", value},
                                          {"exists", exists}});
  };
  remove_stale_temporaries(*file);
  auto store =
      Store::open(path, *file, std::move(options), *timer_, flush_, std::move(announce), files_->use(*file));
  if (!store) return std::unexpected(store.error());
  auto rid = resources_->add(owner, *store);
  (*store)->set_rid(rid);
  std::erase_if(loaded_, [](const auto& entry) { return entry.second.expired(); });
  loaded_.insert_or_assign(*file, *store);
  return rid;
}

void StorePlugin::add_commands(CommandSet& set) {
  // Reading and writing memory runs on the main thread, so a page's calls
  // take effect (and announce themselves) in the order it sent them; file
  // work runs on a worker.
  set.add_sync("load", RunOn::worker, arg::fields(path_arg, arg::defaulted("options", options_arg, StoreOptions{})),
               [this](Call& call, std::string path, StoreOptions options) -> Result<Json> {
                 auto rid = load(call.caller, path, std::move(options));
                 if (!rid) return std::unexpected(rid.error());
                 return *rid;
               });
  set.add_sync("get_store", RunOn::worker, arg::fields(path_arg), [this](Call&, std::string path) -> Result<Json> {
    auto file = store_file(path);
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(mutex_);
    return find_loaded(*file);
  });

  // The commands that act on one loaded store, by its resource id, and then
  // take their own arguments.
  const auto store = arg::required("rid", arg::Held<Store>{resources_});
  using S = std::shared_ptr<Store>;
  set.add_sync("set", RunOn::main, arg::fields(store, key_arg, arg::present("value", arg::Any{})),
               [](Call&, S store, std::string key, Json value) -> Result<Json> {
                 if (auto ok = store->set(key, std::move(value)); !ok) return std::unexpected(ok.error());
                 return nullptr;
               });
  set.add_sync("get", RunOn::main, arg::fields(store, key_arg), [](Call&, S store, std::string key) -> Result<Json> {
    auto value = store->get(key);
    return Json::array({value ? *value : Json(nullptr), value.has_value()});
  });
  set.add_sync("has", RunOn::main, arg::fields(store, key_arg),
               [](Call&, S store, std::string key) -> Result<Json> { return store->has(key); });
  set.add_sync("delete", RunOn::main, arg::fields(store, key_arg),
               [](Call&, S store, std::string key) -> Result<Json> { return store->remove(key); });
  auto on_store = [&](std::string name, RunOn where, Result<Json> (*fn)(Store&)) {
    set.add_sync(std::move(name), where, arg::fields(store), [fn](Call&, S store) { return fn(*store); });
  };
  on_store("clear", RunOn::main, [](Store& store) -> Result<Json> {
    store.clear();
    return nullptr;
  });
  on_store("reset", RunOn::main, [](Store& store) -> Result<Json> {
    if (auto ok = store.reset(); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  on_store("keys", RunOn::main, [](Store& store) -> Result<Json> { return store.keys(); });
  on_store("values", RunOn::main, [](Store& store) -> Result<Json> { return store.values(); });
  on_store("entries", RunOn::main, [](Store& store) -> Result<Json> { return store.entries(); });
  on_store("length", RunOn::main, [](Store& store) -> Result<Json> { return store.length(); });
  on_store("reload", RunOn::worker, [](Store& store) -> Result<Json> {
    if (auto ok = store.reload(); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  on_store("save", RunOn::worker, [](Store& store) -> Result<Json> {
    if (auto ok = store.save(); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
}

}  // namespace velmora
