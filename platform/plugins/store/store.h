#pragma once
// One key-value store: a JSON object held in memory and saved as a file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/hubs.h"
#include "core/json.h"
#include "plugins/store/atomic_file.h"
#include "plugins/store/save_timer.h"

namespace velmora {

struct StoreOptions {
  Json defaults = Json::object();
  // How long after the last change the store saves itself; none: only on
  // request and at exit.
  std::optional<std::chrono::milliseconds> save_delay = std::chrono::milliseconds(100);
  bool create_new = false;         // start from the defaults, ignoring the file
  bool override_defaults = false;  // the defaults win over what the file holds
};

// Which files have a Store object alive. A store that its page has let go
// may still be writing its last changes; a new store of the same file
// waits for that write before it reads the file.
class StoreFiles : public std::enable_shared_from_this<StoreFiles> {
 public:
  // Held by a store for as long as it lives, its final save included.
  using Use = std::shared_ptr<void>;
  Use use(const std::filesystem::path& file);
  bool in_use(const std::filesystem::path& file);
  void wait_until_unused(const std::filesystem::path& file);

 private:
  void release(const std::filesystem::path& file);
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::filesystem::path, std::size_t> users_;
};

class Store final : public Resource, public std::enable_shared_from_this<Store> {
 public:
  // What a change looks like to the page: the key, its new value and
  // whether it still exists.
  using Announce = std::function<void(const Store&, const std::string& key, const Json& value, bool exists)>;

  // Reads the file unless create_new is set; a file that is not a JSON
  // object is an error and stays untouched.
  // Saves force the file to the disk through `flush`.
  static Result<std::shared_ptr<Store>> open(std::string path, std::filesystem::path file, StoreOptions options,
                                             SaveTimer& timer, const FlushToDisk& flush, Announce announce,
                                             StoreFiles::Use use);
  // Saves what was not saved yet, so closing a store loses no write.
  ~Store() override;

  const std::string& path() const { return path_; }
  const std::filesystem::path& file() const { return file_; }
  std::uint32_t rid() const { return rid_; }
  void set_rid(std::uint32_t rid) { rid_ = rid; }

  // A change that would make the saved file larger than
  // max_store_file_size is refused and changes nothing.
  Result<void> set(const std::string& key, Json value);
  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  bool remove(const std::string& key);  // whether the key existed
  void clear();
  Result<void> reset();  // back to the defaults
  Json keys() const;
  Json values() const;
  Json entries() const;  // [[key, value], ...]
  std::size_t length() const;

  // Replaces the contents with the file's (the defaults when there is no
  // file); unsaved changes are dropped. A bad file changes nothing.
  Result<void> reload();
  Result<void> save();
  Result<void> save_if_dirty();
  bool dirty() const;

 private:
  struct Change {
    std::string key;
    Json value;
    bool exists;
  };
  // What the store holds and the size of its saved form.
  struct Contents {
    Json entries;
    std::uint64_t size;
  };
  Store(std::string path, std::filesystem::path file, StoreOptions options, SaveTimer& timer,
        const FlushToDisk& flush, Announce announce, StoreFiles::Use use);
  // The file's contents over the defaults (or the defaults alone), unless
  // they are not a JSON object or would be saved larger than the limit.
  Result<Contents> read_contents() const;
  std::unexpected<Error> too_large() const;
  // Schedules the delayed save, replacing one already pending; under mutex_.
  void arm_save();
  // Saves unsaved changes; a failure has no caller to go to but stderr.
  void save_or_report();
  // Counts the change, arms the delayed save and tells the page.
  void changed(std::vector<Change> changes);

  const std::string path_;
  const std::filesystem::path file_;
  const StoreOptions options_;
  SaveTimer& timer_;
  const FlushToDisk flush_;
  const Announce announce_;
  const StoreFiles::Use use_;  // let go after the destructor's save
  const std::uint64_t defaults_size_;  // saved size of the defaults alone
  std::atomic<std::uint32_t> rid_{0};

  mutable std::mutex mutex_;  // guards the fields below
  Json entries_ = Json::object();
  std::uint64_t size_ = 0;           // of entries_ as saved_text writes it
  std::uint64_t version_ = 0;        // counts changes
  std::uint64_t saved_version_ = 0;  // the version that the file holds
  std::optional<SaveTimer::Id> pending_save_;

  std::mutex write_mutex_;  // one write at a time, in the order of their snapshots
};

}  // namespace velmora
