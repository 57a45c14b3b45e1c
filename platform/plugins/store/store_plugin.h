#pragma once
// The "store" plugin: key-value stores saved as JSON files in the per-user
// application data directory. The page holds each loaded store by resource
// id; every change is announced as the page event "store://change".
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/runtime.h"
#include "core/path_scope.h"
#include "plugins/store/atomic_file.h"
#include "plugins/store/save_timer.h"
#include "plugins/store/store.h"

namespace velmora {

inline constexpr std::string_view store_change_event = "store://change";

class StorePlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "store";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
  // window.velmoraStore, a small class over the commands.
  std::string global_api_script() const override;
  // Saves every store with unsaved changes.
  void on_exit() override;
  void on_forced_exit() override;

  // What initialize takes from the runtime, given directly so the plugin
  // runs without a window.
  struct Environment {
    std::filesystem::path data_dir;
    ResourceTable& resources;
    EventHub& events;
    std::unique_ptr<SaveTimer> timer;
    FlushToDisk flush = ::fsync;  // how a save forces its file to the disk
  };
  void start(Environment env, CommandSet& commands);

 private:
  Result<std::filesystem::path> store_file(const std::string& path) const;
  Result<std::uint32_t> load(const Caller& owner, const std::string& path, StoreOptions options);
  Json find_loaded(const std::filesystem::path& file) const;  // its rid, or null
  void add_commands(CommandSet& commands);
  // Saves every store still alive that has unsaved changes, from any thread.
  void save_all();

  std::filesystem::path data_dir_;
  PathScope scope_;
  ResourceTable* resources_ = nullptr;
  EventHub* events_ = nullptr;
  std::unique_ptr<SaveTimer> timer_;
  FlushToDisk flush_;

  mutable std::mutex mutex_;  // guards loaded_; held while a store loads
  std::map<std::filesystem::path, std::weak_ptr<Store>> loaded_;  // by resolved file
  std::shared_ptr<StoreFiles> files_ = std::make_shared<StoreFiles>();
};

}  // namespace velmora
