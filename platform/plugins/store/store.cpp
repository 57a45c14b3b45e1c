/*
 * Keeps one store's JSON object in memory, tracks the size its saved file would have, and writes
 * it back through write_file_atomically. Every change goes through changed, which bumps version_,
 * re-arms a delayed save on the shared timer and tells the page. save snapshots the text and
 * version under mutex_ and writes outside it, while write_mutex_ keeps saves and reloads in order.
 * StoreFiles counts live stores per file, so a store opened on a file can wait until the previous
 * one, whose destructor saves, has let go.
 */
#include "plugins/store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/json_writer.h"
#include "plugins/store/atomic_file.h"
#include "plugins/store/saved_form.h"

namespace velmora {
namespace fs = std::filesystem;

StoreFiles::Use StoreFiles::use(const fs::path& file) {
  {
    std::lock_guard lock(mutex_);
    ++users_[file];
  }
  // The shared_ptr owns no object, only the deleter: when the store's last copy goes, the count
  // drops. Capturing shared_from_this keeps StoreFiles alive until then.
  return Use(nullptr, [self = shared_from_this(), file](void*) { self->release(file); });
}

void StoreFiles::release(const fs::path& file) {
  std::lock_guard lock(mutex_);
  auto it = users_.find(file);
  // Waiters are woken on every release and recheck their own file.
  if (it != users_.end() && --it->second == 0) users_.erase(it);
  released_.notify_all();
}

bool StoreFiles::in_use(const fs::path& file) {
  std::lock_guard lock(mutex_);
  return users_.contains(file);
}

void StoreFiles::wait_until_unused(const fs::path& file) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !users_.contains(file); });
}

Store::Store(std::string path, fs::path file, StoreOptions options, SaveTimer& timer, const FlushToDisk& flush,
             Announce announce, StoreFiles::Use use)
    : path_(std::move(path)), file_(std::move(file)), options_(std::move(options)), timer_(timer), flush_(flush),
      announce_(std::move(announce)), use_(std::move(use)), defaults_size_(saved_size(options_.defaults)) {}

std::unexpected<Error> Store::too_large() const {
  return fail("store \"" + path_ + "\" would be saved as more than " + std::to_string(max_store_file_size >> 20) +
              " MiB, the limit of a store file");
}

Result<std::shared_ptr<Store>> Store::open(std::string path, fs::path file, StoreOptions options, SaveTimer& timer,
                                           const FlushToDisk& flush, Announce announce, StoreFiles::Use use) {
  const bool create_new = options.create_new;
  // Built with new because the constructor is private. It must be owned by a shared_ptr before
  // arm_save runs, or weak_from_this would be empty.
  std::shared_ptr<Store> store(new Store(std::move(path), std::move(file), std::move(options), timer, flush,
                                         std::move(announce), std::move(use)));
  if (create_new) {
    if (store->defaults_size_ > max_store_file_size) return store->too_large();
    // The old file is replaced at the next save, as if it had been removed.
    std::lock_guard lock(store->mutex_);
    store->entries_ = store->options_.defaults;
    store->size_ = store->defaults_size_;
    // Version 1 against a saved version of 0 makes the store dirty, so the defaults are written
    // even if no change follows.
    store->version_ = 1;
    store->arm_save();
    return store;
  }
  auto contents = store->read_contents();
  if (!contents) return std::unexpected(contents.error());
  std::lock_guard lock(store->mutex_);
  store->entries_ = std::move(contents->entries);
  store->size_ = contents->size;
  return store;
}

Store::~Store() { save_or_report(); }

Result<Store::Contents> Store::read_contents() const {
  std::error_code ec;
  if (fs::is_directory(file_, ec)) return fail("store path \"" + path_ + "\" is a folder");
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    // A missing file is not an error: the store starts from the defaults, unless they alone exceed
    // the limit.
    if (errno == ENOENT) {
      if (defaults_size_ > max_store_file_size) return too_large();
      return Contents{options_.defaults, defaults_size_};
    }
    return fail("cannot read store file \"" + path_ + "\": " + std::strerror(errno));
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("cannot read store file \"" + path_ + "\"");
  auto parsed = parse_json(text);
  if (!parsed) return fail("store file \"" + path_ + "\" is not valid JSON: " + parsed.error().message);
  Json data = std::move(*parsed);
  if (!data.is_object()) return fail("store file \"" + path_ + "\" does not hold a JSON object");
  // The file fills in over the defaults, or the other way round.
  Json merged = options_.override_defaults ? std::move(data) : options_.defaults;
  for (const auto& [key, value] : (options_.override_defaults ? options_.defaults : data).items()) merged[key] = value;
  // A file that is too large already (an earlier version could write one)
  // is refused like defaults that would make it so, and left as it is.
  auto size = saved_size(merged);
  if (size > max_store_file_size) return too_large();
  return Contents{std::move(merged), size};
}

void Store::arm_save() {
  // Without a delay nothing is scheduled; the store saves only when asked or when destroyed.
  if (!options_.save_delay) return;
  // Each change pushes the save back, so a burst of changes is one write.
  if (pending_save_) timer_.cancel(*pending_save_);
  std::weak_ptr<Store> weak = weak_from_this();
  // A weak pointer, so a pending save neither keeps a released store alive nor touches one already
  // destroyed.
  pending_save_ = timer_.schedule(*options_.save_delay, [weak] {
    if (auto self = weak.lock()) self->save_or_report();
  });
}

void Store::save_or_report() {
  if (auto ok = save_if_dirty(); !ok) {
    std::string line = "Failed to save store " + path_ + ": " + ok.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void Store::changed(std::vector<Change> changes) {
  if (changes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    ++version_;
    arm_save();
  }
  // Announced after the lock is dropped, so a listener may call back into the store.
  if (announce_)
    for (const auto& c : changes) announce_(*this, c.key, c.value, c.exists);
}

Result<void> Store::set(const std::string& key, Json value) {
  // Weighing the new value is the costly part, and needs no lock.
  const std::uint64_t added = saved_member_size(key, value);
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // Worked out before anything changes, so a refused value leaves the store as it was. Example:
    // size_ 1000, old member 40, new member 90 gives 1050.
    const std::uint64_t size = size_ + added - (it == entries_.end() ? 0 : saved_member_size(key, *it));
    if (size > max_store_file_size) return too_large();
    size_ = size;
    // Copied here, since value is moved into the announcement below.
    entries_[key] = value;
  }
  changed({{key, std::move(value), true}});
  return {};
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(key);
}

bool Store::remove(const std::string& key) {
  bool existed;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    existed = it != entries_.end();
    if (existed) {
      size_ -= saved_member_size(key, *it);
      entries_.erase(it);
    }
  }
  // Removing a missing key changes nothing, so it neither arms a save nor announces.
  if (existed) changed({{key, nullptr, false}});
  return existed;
}

void Store::clear() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    // Each key is announced as gone; an empty store yields no changes, so changed returns early.
    for (const auto& [key, value] : entries_.items()) changes.push_back({key, nullptr, false});
    entries_ = Json::object();
    size_ = saved_size(entries_);
  }
  changed(std::move(changes));
}

Result<void> Store::reset() {
  // The file may have held smaller values than the defaults it replaced.
  if (defaults_size_ > max_store_file_size) return too_large();
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    const Json& defaults = options_.defaults;
    // Keys the defaults lack are announced as gone, and default keys that are missing or differ
    // are announced as set. Keys already equal to their default are not announced.
    for (const auto& [key, value] : entries_.items())
      if (!defaults.contains(key)) changes.push_back({key, nullptr, false});
    for (const auto& [key, value] : defaults.items()) {
      auto it = entries_.find(key);
      if (it == entries_.end() || *it != value) changes.push_back({key, value, true});
    }
    entries_ = defaults;
    size_ = defaults_size_;
  }
  changed(std::move(changes));
  return {};
}

Json Store::keys() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& [key, value] : entries_.items()) out.push_back(key);
  return out;
}

Json Store::values() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& [key, value] : entries_.items()) out.push_back(value);
  return out;
}

Json Store::entries() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& [key, value] : entries_.items()) out.push_back(Json::array({key, value}));
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<void> Store::reload() {
  // Held so that a save in flight cannot write the dropped changes after us.
  std::lock_guard write(write_mutex_);
  auto contents = read_contents();
  if (!contents) return std::unexpected(contents.error());
  std::lock_guard lock(mutex_);
  entries_ = std::move(contents->entries);
  size_ = contents->size;
  if (pending_save_) timer_.cancel(*pending_save_);
  pending_save_.reset();
  // The reloaded contents count as saved, so dirty() stays false until the next change. The new
  // version also differs from any snapshot taken before.
  saved_version_ = ++version_;
  return {};
}

Result<void> Store::save() {
  std::lock_guard write(write_mutex_);
  std::string text;
  std::uint64_t version;
  {
    std::lock_guard lock(mutex_);
    // Snapshot taken under mutex_; the slow file write runs outside it, so gets and sets go on
    // meanwhile.
    text = saved_text(entries_);
    version = version_;
  }
  auto ok = write_file_atomically(file_, text, flush_);
  if (!ok) return ok;
  std::lock_guard lock(mutex_);
  // The snapshot's version, not the current one, so changes made during the write keep the store
  // dirty.
  saved_version_ = version;
  return {};
}

Result<void> Store::save_if_dirty() {
  // dirty() takes mutex_ on its own; save then takes write_mutex_ before mutex_, the same order
  // reload uses.
  if (!dirty()) return {};
  return save();
}

bool Store::dirty() const {
  std::lock_guard lock(mutex_);
  return version_ != saved_version_;
}

}  // namespace velmora
