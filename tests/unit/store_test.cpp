// The key-value store plugin against real files in a temporary directory:
// with a clock the test moves by hand, and on the program's own threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "plugins/store/atomic_file.h"
#include "plugins/store/saved_form.h"
#include "plugins/store/store_plugin.h"
#include "plugin_host.h"
#include "temp_dir.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Time passes only when the test says so.
class ManualTimer final : public SaveTimer {
 public:
  Id schedule(milliseconds delay, Task task) override {
    auto id = next_++;
    if (!stopped_) pending_.emplace(id, std::pair{now_ + delay, std::move(task)});
    return id;
  }
  void cancel(Id id) override { pending_.erase(id); }
  void stop() override {
    stopped_ = true;
    pending_.clear();
  }
  void advance(milliseconds by) {
    now_ += by;
    for (bool ran = true; ran;) {
      ran = false;
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.first <= now_) {
          auto task = std::move(it->second.second);
          pending_.erase(it);
          task();
          ran = true;
          break;
        }
    }
  }
  std::size_t pending() const { return pending_.size(); }

 private:
  milliseconds now_{0};
  Id next_ = 1;
  bool stopped_ = false;
  std::map<Id, std::pair<milliseconds, Task>> pending_;
};

// In blocks, not a character at a time: some files are 64 MiB.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return std::move(text).str();
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : events_([this](const std::string&, std::string script) { delivered_.push_back(std::move(script)); }) {
    auto timer = std::make_unique<ManualTimer>();
    timer_ = timer.get();
    // Each flush is recorded with what its file held at that moment.
    auto flush = [this](int fd) {
      auto what = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      flushed_.push_back({what, fs::is_directory(what) ? "" : read_file(what)});
      return ::fsync(fd);
    };
    plugin_.start({data_dir(), resources_, events_, std::move(timer), flush}, commands_);
    events_.listen(std::string(store_change_event), std::nullopt, "main", 7);
  }

  fs::path data_dir() const { return temp_.path() / "data"; }

  Response invoke(std::string_view command, Json args, const CommandSet* set = nullptr) {
    const Command* cmd = (set ? *set : commands_).find(command);
    EXPECT_NE(cmd, nullptr) << command;
    Response out;
    Call call;
    call.command = std::string(command);
    call.args = std::move(args);
    call.caller.window_label = call.caller.webview_label = "main";
    call.caller.document = resources_.document("main");
    call.reply = Reply([&out](Response r) { out = std::move(r); });
    cmd->handler(std::move(call));
    return out;
  }
  Json ok(std::string_view command, Json args) {
    auto r = invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.body;
    return r.ok ? Json::parse(r.body) : Json();
  }
  std::string error(std::string_view command, Json args) {
    auto r = invoke(command, std::move(args));
    EXPECT_FALSE(r.ok) << command << " succeeded with " << r.body;
    return r.body;
  }
  std::uint32_t load(const std::string& path, Json options = Json::object()) {
    return ok("load", {{"path", path}, {"options", options}}).get<std::uint32_t>();
  }
  // The payloads of the store://change events delivered so far.
  std::vector<Json> changes() {
    std::vector<Json> out;
    const std::string prefix = page_callback_script(7, "");
    for (const auto& script : delivered_) {
      auto json = script.substr(prefix.size() - 2);  // page_callback_script ends in ");"
      json.resize(json.size() - 2);
      out.push_back(Json::parse(json).at("payload"));
    }
    delivered_.clear();
    return out;
  }

  TempDir temp_{"velmora-store"};
  std::vector<std::string> delivered_;
  struct Flushed {
    fs::path what;
    std::string held;
  };
  std::vector<Flushed> flushed_;
  ResourceTable resources_;
  EventHub events_;
  CommandSet commands_;
  ManualTimer* timer_ = nullptr;
  StorePlugin plugin_;
};

TEST_F(StoreTest, ABurstOfChangesIsOneWriteAfterTheDelay) {
  auto rid = load("settings.json");
  const fs::path file = data_dir() / "settings.json";
  for (int i = 0; i < 100; ++i) {
    ok("set", {{"rid", rid}, {"key", "count"}, {"value", i}});
    timer_->advance(milliseconds(1));
  }
  // The last change was 1 ms ago: nothing written yet.
  timer_->advance(milliseconds(98));
  EXPECT_FALSE(fs::exists(file));
  timer_->advance(milliseconds(1));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file), "{\n  \"count\": 99\n}\n");
  // That was the only write: the file is the same one much later.
  auto first = inode(file);
  timer_->advance(milliseconds(10'000));
  EXPECT_EQ(inode(file), first);
  EXPECT_EQ(timer_->pending(), 0u);
}

TEST_F(StoreTest, TheAutoSaveOptionChoosesTheDelay) {
  struct Case {
    Json auto_save;
    std::optional<int> delay_ms;  // none: no automatic save
  };
  const Case cases[] = {{true, 100}, {Json(nullptr), 100}, {750, 750}, {0, 0}, {false, std::nullopt}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auto_save.dump());
    std::string path = "delay" + std::to_string(n++) + ".json";
    auto rid = load(path, {{"autoSave", c.auto_save}});
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    if (c.delay_ms && *c.delay_ms > 0) {
      timer_->advance(milliseconds(*c.delay_ms - 1));
      EXPECT_FALSE(fs::exists(data_dir() / path));
    }
    timer_->advance(milliseconds(c.delay_ms.value_or(24 * 3600 * 1000)));
    EXPECT_EQ(fs::exists(data_dir() / path), c.delay_ms.has_value());
  }
  for (Json bad : {Json(-1), Json(1.5), Json("100"), Json(1ull << 40)})
    EXPECT_NE(error("load", {{"path", "bad.json"}, {"options", {{"autoSave", bad}}}}).find("autoSave"),
              std::string::npos);
}

TEST_F(StoreTest, UnsavedChangesAreSavedAtExitAndOnClose) {
  auto manual = load("manual.json", {{"autoSave", false}});
  auto delayed = load("delayed.json");
  auto closed = load("closed.json", {{"autoSave", false}});
  auto untouched = load("untouched.json");
  ok("set", {{"rid", manual}, {"key", "a"}, {"value", 1}});
  ok("set", {{"rid", delayed}, {"key", "b"}, {"value", 2}});
  ok("set", {{"rid", closed}, {"key", "c"}, {"value", 3}});
  (void)untouched;

  // A store the page closes takes its unsaved changes to disk.
  ASSERT_TRUE(resources_.close(closed));
  EXPECT_EQ(Json::parse(read_file(data_dir() / "closed.json")), Json({{"c", 3}}));

  plugin_.on_exit();
  EXPECT_EQ(Json::parse(read_file(data_dir() / "manual.json")), Json({{"a", 1}}));
  EXPECT_EQ(Json::parse(read_file(data_dir() / "delayed.json")), Json({{"b", 2}}));
  // A store without changes writes nothing, and no delayed save is left.
  EXPECT_FALSE(fs::exists(data_dir() / "untouched.json"));
  EXPECT_EQ(timer_->pending(), 0u);
}

TEST_F(StoreTest, EveryWayOfSavingFlushesTheTextBeforeItReplacesTheFile) {
  struct Way {
    std::string name;
    bool auto_save;
    std::function<void(std::uint32_t rid)> save;
  };
  // The exits last: after on_exit no delayed save runs any more.
  const Way ways[] = {
      {"page-save", false, [&](std::uint32_t rid) { ok("save", {{"rid", rid}}); }},
      {"delayed", true, [&](std::uint32_t) { timer_->advance(milliseconds(100)); }},
      {"close", false, [&](std::uint32_t rid) { ASSERT_TRUE(resources_.close(rid)); }},
      {"exit", false, [&](std::uint32_t) { plugin_.on_exit(); }},
      {"forced-exit", false, [&](std::uint32_t) { plugin_.on_forced_exit(); }},
  };
  const fs::path dir = fs::canonical(temp_.path()) / "data";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string name = way.name + ".json";
    auto rid = load(name, {{"autoSave", way.auto_save}});
    ok("set", {{"rid", rid}, {"key", "letter"}, {"value", way.name}});
    flushed_.clear();
    way.save(rid);
    const std::string text = saved_text({{"letter", way.name}});
    EXPECT_EQ(read_file(data_dir() / name), text);
    // The new text was on the disk under its temporary name, then the
    // folder that records the rename.
    ASSERT_EQ(flushed_.size(), 2u);
    EXPECT_EQ(flushed_[0].what.parent_path(), dir);
    EXPECT_TRUE(flushed_[0].what.filename().string().starts_with("." + name + ".")) << flushed_[0].what;
    EXPECT_EQ(flushed_[0].held, text);
    EXPECT_EQ(flushed_[1].what, dir);
  }
}

TEST_F(StoreTest, ValuesSurviveAReloadFromTheFile) {
  auto rid = load("notes.json");
  ok("set", {{"rid", rid}, {"key", "draft"}, {"value", {{"to", "Dr. Ødegård"}, {"lines", {1, 2}}}}});
  ok("save", {{"rid", rid}});
  ok("set", {{"rid", rid}, {"key", "draft"}, {"value", "unsaved"}});
  ok("reload", {{"rid", rid}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "draft"}}),
            Json::array({{{"lines", {1, 2}}, {"to", "Dr. Ødegård"}}, true}));
  // The dropped change is not written later either.
  timer_->advance(milliseconds(1000));
  plugin_.on_exit();
  EXPECT_EQ(Json::parse(read_file(data_dir() / "notes.json"))["draft"]["to"], "Dr. Ødegård");
}

TEST_F(StoreTest, AFileThatIsNotAJsonObjectIsRefusedAndLeftAsItWas) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": 1,", "is not valid JSON"},
      {"", "is not valid JSON"},
      {"[1, 2]", "does not hold a JSON object"},
      {"\xff\xfe", "is not valid JSON"},
      // Too deep to be written out again safely; still the user's file.
      {"{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}", "nested deeper than 512 levels"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const fs::path file = data_dir() / "broken.json";
    write_file(file, text);
    auto message = error("load", {{"path", "broken.json"}, {"options", {{"defaults", {{"a", 0}}}}}});
    EXPECT_NE(message.find("store file \"broken.json\" "), std::string::npos) << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
    EXPECT_EQ(ok("get_store", {{"path", "broken.json"}}), nullptr);
    plugin_.on_exit();
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(StoreTest, ReloadingABrokenFileKeepsTheStoreAsItWas) {
  auto rid = load("r.json");
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  write_file(data_dir() / "r.json", "garbage");
  EXPECT_NE(error("reload", {{"rid", rid}}).find("r.json"), std::string::npos);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), Json::array({1, true}));
}

TEST_F(StoreTest, PathsOutsideTheDataDirectoryAreRefused) {
  fs::create_directories(data_dir());
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, data_dir() / "link");
  // Out of the folder, the folder itself, and no file name at all.
  for (std::string path : {"../escape.json", "/etc/passwd", "a/../../escape.json", "link/x.json", ".", "a/..", "a/"}) {
    SCOPED_TRACE(path);
    const std::string outside = "store path \"" + path + "\" is outside the application data directory";
    EXPECT_EQ(error("load", {{"path", path}}), outside);
    EXPECT_EQ(error("get_store", {{"path", path}}), outside);
  }
  for (std::string path : {std::string("a\0b", 3), std::string()}) {
    EXPECT_EQ(error("load", {{"path", path}}), "invalid args for command: path must name a file");
    EXPECT_EQ(error("get_store", {{"path", path}}), "invalid args for command: path must name a file");
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // Sub-folders inside it are fine and made on the first save.
  auto rid = load("letters/drafts.json");
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", true}});
  ok("save", {{"rid", rid}});
  EXPECT_TRUE(fs::exists(data_dir() / "letters" / "drafts.json"));
}

TEST_F(StoreTest, DefaultsFillInAndResetReturnsToThem) {
  write_file(data_dir() / "prefs.json", R"({"theme": "dark", "extra": 1})");
  const Json defaults = {{"theme", "light"}, {"size", 12}};

  auto rid = load("prefs.json", {{"defaults", defaults}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}), Json::parse(R"([["extra",1],["size",12],["theme","dark"]])"));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 3);
  changes();

  ok("reset", {{"rid", rid}});
  EXPECT_EQ(ok("keys", {{"rid", rid}}), Json::parse(R"(["size","theme"])"));
  EXPECT_EQ(ok("values", {{"rid", rid}}), Json::parse(R"([12,"light"])"));
  // Only what reset changed is announced.
  auto announced = changes();
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0]["key"], "extra");
  EXPECT_EQ(announced[0]["exists"], false);
  EXPECT_EQ(announced[1]["key"], "theme");
  EXPECT_EQ(announced[1]["value"], "light");
  ASSERT_TRUE(resources_.close(rid));

  // The file wins over the defaults unless the page says otherwise.
  write_file(data_dir() / "other.json", R"({"theme": "dark"})");
  auto over = load("other.json", {{"defaults", defaults}, {"overrideDefaults", true}});
  EXPECT_EQ(ok("get", {{"rid", over}, {"key", "theme"}}), Json::array({"light", true}));

  // createNew ignores the file and replaces it at the next save.
  write_file(data_dir() / "fresh.json", R"({"old": true})");
  auto fresh = load("fresh.json", {{"defaults", defaults}, {"createNew", true}});
  EXPECT_EQ(ok("has", {{"rid", fresh}, {"key", "old"}}), false);
  timer_->advance(milliseconds(100));
  EXPECT_EQ(Json::parse(read_file(data_dir() / "fresh.json")), defaults);
  EXPECT_NE(error("load", {{"path", "fresh.json"}, {"options", {{"createNew", true}}}}).find("already loaded"),
            std::string::npos);
}

TEST_F(StoreTest, EveryChangeIsAnnouncedWithPathIdKeyValueAndExistence) {
  auto rid = load("events.json");
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("set", {{"rid", rid}, {"key", "b"}, {"value", nullptr}});
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), false);  // nothing to announce
  ok("clear", {{"rid", rid}});
  auto announced = changes();
  auto event = [&](const char* key, Json value, bool exists) {
    return Json{{"path", "events.json"}, {"resourceId", rid}, {"key", key}, {"value", value}, {"exists", exists}};
  };
  EXPECT_EQ(announced, (std::vector<Json>{event("a", 1, true), event("b", nullptr, true), event("a", nullptr, false),
                                          event("b", nullptr, false)}));
  // A value that is null still exists; a missing one does not.
  ok("set", {{"rid", rid}, {"key", "n"}, {"value", nullptr}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "n"}}), Json::array({nullptr, true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "missing"}}), Json::array({nullptr, false}));
  EXPECT_NE(error("set", {{"rid", rid}, {"key", "k"}}).find("value"), std::string::npos);
}

TEST_F(StoreTest, AStoreIsLoadedOnceAndForgottenWhenClosed) {
  EXPECT_EQ(ok("get_store", {{"path", "shared.json"}}), nullptr);
  auto rid = load("shared.json");
  EXPECT_EQ(load("./shared.json"), rid);
  EXPECT_EQ(ok("get_store", {{"path", "sub/../shared.json"}}), rid);
  ASSERT_TRUE(resources_.close(rid));
  EXPECT_EQ(ok("get_store", {{"path", "shared.json"}}), nullptr);
  EXPECT_EQ(error("get", {{"rid", rid}, {"key", "k"}}), "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_NE(load("shared.json"), rid);
  for (Json bad : {Json(-1), Json("1"), Json(1ull << 33)}) EXPECT_FALSE(invoke("keys", {{"rid", bad}}).ok);
}

TEST_F(StoreTest, LoadingAStoreClearsOnlyItsOwnLeftoversOfACutShortSave) {
  // What a save killed half-way leaves beside the file, and what it does not.
  struct Entry {
    std::string name;
    bool removed;
  } entries[] = {
      {"sub/.notes.json.aZ09xQ", true},  {"sub/.notes.json.000000", true}, {"sub/notes.json", false},
      {"sub/.notes.json.aZ09x", false},  {"sub/.notes.json.aZ09xQQ", false},
      {"sub/.notes.json.aZ-9xQ", false}, {"sub/notes.json.aZ09xQ", false}, {"sub/.other.json.aZ09xQ", false},
      {"sub/.notes.jsonXaZ09xQ", false}, {".notes.json.aZ09xQ", false},    {"sub/deeper/.notes.json.aZ09xQ", false},
  };
  for (const auto& e : entries) write_file(data_dir() / e.name, "{\"half\": ");
  write_file(data_dir() / "sub/notes.json", R"({"kept": true})");
  // A folder or a link that happens to have such a name is not a leftover.
  fs::create_directories(data_dir() / "sub/.notes.json.Folder");
  fs::create_symlink(data_dir() / "sub/notes.json", data_dir() / "sub/.notes.json.LinkXX");

  auto rid = load("sub/notes.json");
  for (const auto& e : entries) EXPECT_EQ(fs::exists(data_dir() / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(data_dir() / "sub/.notes.json.Folder"));
  EXPECT_TRUE(fs::is_symlink(data_dir() / "sub/.notes.json.LinkXX"));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "kept"}}), Json::array({true, true}));
}

TEST_F(StoreTest, AStoreItsPageLetGoIsSavedBeforeItsFileIsReadAgain) {
  auto rid = load("draft.json", {{"autoSave", false}});
  ok("set", {{"rid", rid}, {"key", "text"}, {"value", "Dear colleague"}});
  // The page goes while a command still holds the store.
  auto running = resources_.get<Store>(rid);
  ASSERT_TRUE(running);
  resources_.end_document("main");
  EXPECT_EQ(error("get", {{"rid", rid}, {"key", "text"}}), "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(ok("get_store", {{"path", "draft.json"}}), nullptr);

  // The next page loads the same path before that command has finished.
  auto again = std::async(std::launch::async, [this] { return load("draft.json"); });
  EXPECT_EQ(again.wait_for(milliseconds(50)), std::future_status::timeout) << "read before the last save";
  running->reset();
  auto next = again.get();
  EXPECT_NE(next, rid);
  EXPECT_EQ(ok("get", {{"rid", next}, {"key", "text"}}), Json::array({"Dear colleague", true}));
  EXPECT_EQ(Json::parse(read_file(data_dir() / "draft.json")), Json({{"text", "Dear colleague"}}));
}

// A value as tall and as wide as a page may send: `width` zeros inside
// `depth` arrays. Small as a request, each zero takes 2 * depth spaces of
// indent in the file.
Json wide_at_depth(std::size_t width, std::size_t depth) {
  Json value = Json::array();
  for (std::size_t i = 0; i < width; ++i) value.push_back(0);
  for (std::size_t level = 1; level < depth; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(value));  // an initializer list would copy it
    value = std::move(outer);
  }
  return value;
}

TEST(SavedForm, TheSizeIsThatOfTheWrittenText) {
  const Json values[] = {
      Json::object(),
      {{"a", 1}},
      {{"", ""}, {"empty", Json::object()}, {"none", Json::array()}, {"n", nullptr}, {"t", true}, {"f", false}},
      {{"numbers", {0, 7, 10, -1, -10, 18446744073709551615ull, -9223372036854775807ll - 1, 1.5, -0.0, 1e300, 0.1,
                   100.0}}},
      // Every escape the writer uses, bytes it leaves alone, and keys that
      // need them too.
      {{"quote\"back\\slash", "\b\f\n\r\t\x01\x1f\x7f \"\\ /"},
       {"letters", "Dr. \u00d8deg\u00e5rd \u2014 \U0001F600"},
       {std::string("nul\0key", 7), std::string("\0", 1)}},
      {{"nested", {{"list", {1, {2, {3, Json::object()}}, Json::array({Json::array()})}}, {"o", {{"k", "v"}}}}}},
      {{"wide", wide_at_depth(50, 40)}, {"tall", wide_at_depth(1, 511)}},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump().substr(0, 80));
    EXPECT_EQ(saved_size(value), saved_text(value).size());
  }
  // Text that is not UTF-8 (never parsed from outside) is written with
  // replacement characters, and measured as written.
  const Json broken = {{"k", std::string("a\xff\xc3")}};
  EXPECT_EQ(saved_size(broken), saved_text(broken).size());
}

TEST_F(StoreTest, NoChangeMayMakeTheFileLargerThanTheLimit) {
  const std::string limit_text = "store \"big.json\" would be saved as more than 64 MiB, the limit of a store file";
  auto rid = load("big.json");
  ok("set", {{"rid", rid}, {"key", "kept"}, {"value", "letter"}});
  ok("save", {{"rid", rid}});
  const std::string before = read_file(data_dir() / "big.json");
  changes();

  // 200 KB of request that would be a 100 MB file is refused when it is set,
  // and nothing changes.
  EXPECT_EQ(error("set", {{"rid", rid}, {"key", "wide"}, {"value", wide_at_depth(100'000, 500)}}), limit_text);
  EXPECT_EQ(ok("keys", {{"rid", rid}}), Json::array({"kept"}));
  EXPECT_TRUE(changes().empty());
  plugin_.on_exit();
  EXPECT_EQ(read_file(data_dir() / "big.json"), before);

  // Up to the limit itself is fine: mostly indent, the rest a string. The
  // member "p": "…" adds 11 bytes to its string, the braces and the final
  // newline 3; the key "kept" goes first to make room.
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "kept"}}), true);
  const Json wide = wide_at_depth(60'000, 500);
  const std::string pad(max_store_file_size - 3 - saved_member_size("k", wide) - 11, 'x');
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", wide}});
  ok("set", {{"rid", rid}, {"key", "p"}, {"value", pad}});
  ok("save", {{"rid", rid}});
  EXPECT_EQ(fs::file_size(data_dir() / "big.json"), max_store_file_size);
  // One byte more, in a new key or in the one it replaces, is too much...
  EXPECT_EQ(error("set", {{"rid", rid}, {"key", "p"}, {"value", pad + "x"}}), limit_text);
  EXPECT_EQ(error("set", {{"rid", rid}, {"key", "x"}, {"value", nullptr}}), limit_text);
  EXPECT_EQ(error("set", {{"rid", rid}, {"key", "p"}, {"value", pad.substr(1) + "\n"}}), limit_text);
  EXPECT_EQ(error("set", {{"rid", rid}, {"key", "k"}, {"value", Json::array({wide})}}), limit_text);
  // ...while a smaller value in its place, a delete or a clear frees the
  // room it held.
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", wide_at_depth(30'000, 500)}});
  ok("set", {{"rid", rid}, {"key", "x"}, {"value", wide_at_depth(29'000, 500)}});
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "x"}}), true);
  ok("set", {{"rid", rid}, {"key", "y"}, {"value", wide_at_depth(29'000, 500)}});
  ok("clear", {{"rid", rid}});
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", wide}});
}

TEST_F(StoreTest, DefaultsAndFilesThatWouldSaveLargerThanTheLimitAreRefused) {
  const Json huge = {{"letters", wide_at_depth(100'000, 500)}};
  const auto too_large = [](const std::string& path) {
    return "store \"" + path + "\" would be saved as more than 64 MiB, the limit of a store file";
  };
  // As the starting contents, with or without a file, fresh or not.
  EXPECT_EQ(error("load", {{"path", "d.json"}, {"options", {{"defaults", huge}}}}), too_large("d.json"));
  EXPECT_EQ(error("load", {{"path", "d.json"}, {"options", {{"defaults", huge}, {"createNew", true}}}}),
            too_large("d.json"));
  write_file(data_dir() / "d.json", R"({"letters": 0})");
  EXPECT_EQ(error("load", {{"path", "d.json"}, {"options", {{"defaults", huge}, {"overrideDefaults", true}}}}),
            too_large("d.json"));
  EXPECT_EQ(ok("get_store", {{"path", "d.json"}}), nullptr);

  // The file's small value hides the defaults' huge one until a reset.
  auto rid = load("d.json", {{"defaults", huge}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "letters"}}), Json::array({0, true}));
  EXPECT_EQ(error("reset", {{"rid", rid}}), too_large("d.json"));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "letters"}}), Json::array({0, true}));

  // A file made larger behind the store's back is not taken in by a reload,
  // and one already that large (an earlier version's) is left as it is.
  write_file(data_dir() / "d.json", "{\"letters\":" + wide_at_depth(100'000, 500).dump() + "}");
  EXPECT_EQ(error("reload", {{"rid", rid}}), too_large("d.json"));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "letters"}}), Json::array({0, true}));
  ASSERT_TRUE(resources_.close(rid));
  const std::string file = read_file(data_dir() / "d.json");
  EXPECT_EQ(error("load", {{"path", "d.json"}}), too_large("d.json"));
  plugin_.on_exit();
  EXPECT_EQ(read_file(data_dir() / "d.json"), file);
}

// The store as the program runs it: memory commands on the main thread,
// file commands on the worker pool, saves on the real timer thread.
class ThreadedStoreTest : public ::testing::Test {
 protected:
  ThreadedStoreTest() {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
    host_ = std::make_unique<testing_support::PluginHost>(testing_support::Threads::pool);
    plugin_ = &host_->add(std::make_unique<StorePlugin>());
    data_dir_ = unwrap(host_->paths().resolve(BaseDirectory::app_data));
  }
  ~ThreadedStoreTest() override {
    host_.reset();
    if (old_data_home_) ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

  std::future<Response> send(std::string_view command, Json args) { return host_->send("store", command, std::move(args)); }
  std::uint32_t load(const std::string& path, Json options = Json::object()) {
    auto r = host_->call("store", "load", {{"path", path}, {"options", options}});
    EXPECT_TRUE(r.ok) << r.body;
    return r.ok ? r.json().get<std::uint32_t>() : 0;
  }
  // Waits until the file holds `expected` and every temporary file has
  // become the real one; saves run on their own time.
  void expect_file_becomes(const std::string& path, const Json& expected) {
    auto temporary_files = [&] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(data_dir_))
        if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
      return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Json seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = Json::parse(read_file(data_dir_ / path), nullptr, false);
      if (seen == expected && temporary_files().empty()) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(seen, expected) << path;
    EXPECT_EQ(temporary_files(), std::vector<fs::path>{});
  }

  TempDir temp_{"velmora-store"};
  std::optional<std::string> old_data_home_;
  std::unique_ptr<testing_support::PluginHost> host_;
  StorePlugin* plugin_ = nullptr;
  fs::path data_dir_;
};

TEST_F(ThreadedStoreTest, ChangesRacingWithSavesAllReachTheFile) {
  // Each change pushes back the pending save (cancelling the timer entry
  // that may be waited on right then) while page-requested saves write on
  // workers.
  auto rid = load("burst.json");
  std::vector<std::future<Response>> answers;
  for (int i = 0; i < 300; ++i) {
    answers.push_back(send("set", {{"rid", rid}, {"key", "k" + std::to_string(i % 30)}, {"value", i}}));
    if (i % 20 == 0) answers.push_back(send("save", {{"rid", rid}}));
  }
  for (auto& answer : answers) {
    auto r = answer.get();
    EXPECT_TRUE(r.ok) << r.body;
  }
  Json expected = Json::object();
  for (int k = 0; k < 30; ++k) expected["k" + std::to_string(k)] = 270 + k;
  expect_file_becomes("burst.json", expected);
}

TEST_F(ThreadedStoreTest, ClosingOrExitingWhileSavesRunLosesNoChange) {
  // A delay of 0 saves at once on the timer thread, so every change starts
  // a save that races with the page's own saves and with the close or the
  // exit.
  for (bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "at exit" : "on close");
    const std::string path = at_exit ? "exit.json" : "close.json";
    auto rid = load(path, {{"autoSave", 0}});
    std::vector<std::future<Response>> saves;
    for (int i = 0; i < 50; ++i) {
      send("set", {{"rid", rid}, {"key", "k"}, {"value", i}});
      saves.push_back(send("save", {{"rid", rid}}));
    }
    if (at_exit) host_->on_main([&] { plugin_->on_exit(); });
    else EXPECT_TRUE(host_->on_main([&] { return host_->resources().close(rid); }));
    // A save that came after the close finds no store; none fails otherwise.
    for (auto& save : saves) {
      auto r = save.get();
      if (!r.ok) {
        EXPECT_EQ(r.body, "resource id " + std::to_string(rid) + " is invalid");
      }
    }
    expect_file_becomes(path, {{"k", 49}});
  }
}

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  TempDir temp{"velmora-store"};
  const fs::path file = temp.path() / "store.json";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  // A second name for the old file shows that it was replaced, not rewritten
  // in place: a reader holding the old file still sees it whole.
  fs::create_hard_link(file, temp.path() / "old-view");
  ASSERT_TRUE(write_file_atomically(file, "new contents"));
  EXPECT_EQ(read_file(file), "new contents");
  EXPECT_EQ(read_file(temp.path() / "old-view"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);

  // When the rename cannot happen, the target and the folder stay as they were.
  fs::create_directories(temp.path() / "dir" / "busy");
  write_file(temp.path() / "dir" / "busy" / "x", "x");
  auto failed = write_file_atomically(temp.path() / "dir" / "busy", "text");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("busy"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "dir"), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FlushesTheTextBeforeTheRenameAndTheFolderAfterIt) {
  TempDir temp{"velmora-store"};
  const fs::path dir = fs::canonical(temp.path()) / "sub";
  const fs::path file = dir / "store.json";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  // What each flush was given, and what it held and what the target held
  // at that moment.
  struct Flush {
    fs::path what;
    std::string held;
    std::string target;
  };
  std::vector<Flush> flushes;
  std::optional<int> failing_errno;
  auto record = [&](int fd) {
    auto what = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
    flushes.push_back({what, fs::is_directory(what) ? "" : read_file(what), read_file(file)});
    if (failing_errno) {
      errno = *failing_errno;
      return -1;
    }
    return ::fsync(fd);
  };
  ASSERT_TRUE(write_file_atomically(file, "new", record));
  ASSERT_EQ(flushes.size(), 2u);
  // The new text is on the disk before it replaces the old file...
  EXPECT_EQ(flushes[0].what.parent_path(), dir);
  EXPECT_TRUE(flushes[0].what.filename().string().starts_with(".store.json.")) << flushes[0].what;
  EXPECT_EQ(flushes[0].held, "new");
  EXPECT_EQ(flushes[0].target, "old");
  // ...and the folder, where the rename is recorded, after it.
  EXPECT_EQ(flushes[1].what, dir);
  EXPECT_EQ(flushes[1].target, "new");

  // A text that cannot be flushed is a failed save: the old file stays.
  flushes.clear();
  failing_errno = EIO;
  auto failed = write_file_atomically(file, "lost", record);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("cannot flush"), std::string::npos) << failed.error().message;
  EXPECT_EQ(flushes.size(), 1u);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ThreadTimer, RunsTasksInDueOrderAndNoneAfterStop) {
  ThreadTimer timer;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> ran;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(m);
      ran.push_back(n);
      cv.notify_all();
    };
  };
  timer.schedule(milliseconds(30), record(3));
  timer.schedule(milliseconds(10), record(1));
  auto cancelled = timer.schedule(milliseconds(20), record(2));
  timer.cancel(cancelled);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran.size() == 2; }));
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // Once stop returns its thread is gone: a task that came too late never runs.
  timer.schedule(milliseconds(0), record(4));
  timer.stop();
  timer.schedule(milliseconds(0), record(5));
  std::lock_guard lock(m);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), 5), 0);
}

TEST(ThreadTimer, CancellingTheTaskItIsWaitingForIsSafe) {
  // A burst of store changes cancels the pending save while the timer
  // thread sleeps until that very save is due; the thread must not look at
  // the cancelled entry again when it wakes. Each round lets the thread run
  // a task due at once, after which it goes back to waiting for the round's
  // far-off task; the test cancels that one, and the next round's schedule
  // wakes the thread.
  ThreadTimer timer;
  std::mutex m;
  std::condition_variable cv;
  int ran = 0;
  std::atomic<int> cancelled_ran{0};
  constexpr int rounds = 20;
  for (int round = 1; round <= rounds; ++round) {
    auto awaited = timer.schedule(std::chrono::hours(1), [&] { ++cancelled_ran; });
    timer.schedule(milliseconds(0), [&] {
      std::lock_guard lock(m);
      ++ran;
      cv.notify_all();
    });
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran == round; }));
    }
    timer.cancel(awaited);
  }
  // Still working, and no cancelled task ever ran.
  timer.schedule(milliseconds(0), [&] {
    std::lock_guard lock(m);
    ++ran;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran == rounds + 1; }));
  EXPECT_EQ(cancelled_ran, 0);
}

TEST(EventHub, ListenersBelongToTheirWebView) {
  std::vector<std::pair<std::string, std::string>> delivered;
  EventHub hub([&](const std::string& webview, std::string script) { delivered.emplace_back(webview, script); });
  auto a = hub.listen("note", std::nullopt, "main", 1);
  auto b = hub.listen("note", std::string("other"), "side", 2);
  hub.emit("note", 1, std::string("main"));  // b listens for "other" only
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  // Another web view cannot remove a listener that is not its own.
  EXPECT_FALSE(hub.unlisten("note", "side", a));
  EXPECT_FALSE(hub.unlisten("other-event", "main", a));
  EXPECT_TRUE(hub.unlisten("note", "main", a));
  hub.forget_webview("side");
  EXPECT_FALSE(hub.unlisten("note", "side", b));
  delivered.clear();
  hub.emit("note", 2);
  EXPECT_TRUE(delivered.empty());
  for (std::string_view name : {"store://change", "a-b_c:d/e"}) EXPECT_TRUE(EventHub::valid_event_name(name));
  for (std::string_view name : {"", "a b", "x;alert(1)", "é"}) EXPECT_FALSE(EventHub::valid_event_name(name));
}

}  // namespace
}  // namespace velmora
