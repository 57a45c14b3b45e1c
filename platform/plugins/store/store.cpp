#include "plugins/store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/json_writer.h"
#include "plugins/store/atomic_file.h"

namespace velmora {
namespace fs = std::filesystem;

StoreFiles::Use StoreFiles::use(const fs::path& file) {
  {
    std::lock_guard lock(mutex_);
    ++users_[file];
  }
  return Use(nullptr, [self = shared_from_this(), file](void*) { self->release(file); });
}

void StoreFiles::release(const fs::path& file) {
  std::lock_guard lock(mutex_);
  auto it = users_.find(file);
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

Result<std::shared_ptr<Store>> Store::open(std::string path, fs::path file, StoreOptions options, SaveTimer& timer,
                                           Announce announce, StoreFiles::Use use) {
  const bool create_new = options.create_new;
  std::shared_ptr<Store> store(new Store(std::move(path), std::move(file), std::move(options), timer,
                                         std::move(announce), std::move(use)));
  if (create_new) {
    store->entries_ = store->options_.defaults;
    // The old file is replaced at the next save, as if it had been removed.
    std::lock_guard lock(store->mutex_);
    store->version_ = 1;
    store->arm_save();
    return store;
  }
  auto contents = store->read_contents();
  if (!contents) return std::unexpected(contents.error());
  store->entries_ = std::move(*contents);
  return store;
}

Store::~Store() { save_or_report(); }

Result<Json> Store::read_contents() const {
  std::error_code ec;
  if (fs::is_directory(file_, ec)) return fail("store path \"" + path_ + "\" is a folder");
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return options_.defaults;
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
  return merged;
}

void Store::arm_save() {
  if (!options_.save_delay) return;
  // Each change pushes the save back, so a burst of changes is one write.
  if (pending_save_) timer_.cancel(*pending_save_);
  std::weak_ptr<Store> weak = weak_from_this();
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
  if (announce_)
    for (const auto& c : changes) announce_(*this, c.key, c.value, c.exists);
}

void Store::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    entries_[key] = value;
  }
  changed({{key, std::move(value), true}});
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
    existed = entries_.erase(key) > 0;
  }
  if (existed) changed({{key, nullptr, false}});
  return existed;
}

void Store::clear() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : entries_.items()) changes.push_back({key, nullptr, false});
    entries_ = Json::object();
  }
  changed(std::move(changes));
}

void Store::reset() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    const Json& defaults = options_.defaults;
    for (const auto& [key, value] : entries_.items())
      if (!defaults.contains(key)) changes.push_back({key, nullptr, false});
    for (const auto& [key, value] : defaults.items()) {
      auto it = entries_.find(key);
      if (it == entries_.end() || *it != value) changes.push_back({key, value, true});
    }
    entries_ = defaults;
  }
  changed(std::move(changes));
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
  entries_ = std::move(*contents);
  if (pending_save_) timer_.cancel(*pending_save_);
  pending_save_.reset();
  saved_version_ = ++version_;
  return {};
}

Result<void> Store::save() {
  std::lock_guard write(write_mutex_);
  std::string text;
  std::uint64_t version;
  {
    std::lock_guard lock(mutex_);
    text = encode_json(entries_, 2) + "\n";
    version = version_;
  }
  auto ok = write_file_atomically(file_, text);
  if (!ok) return ok;
  std::lock_guard lock(mutex_);
  saved_version_ = version;
  return {};
}

Result<void> Store::save_if_dirty() {
  if (!dirty()) return {};
  return save();
}

bool Store::dirty() const {
  std::lock_guard lock(mutex_);
  return version_ != saved_version_;
}

}  // namespace velmora
