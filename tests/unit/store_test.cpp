// The key-value store plugin against real files in a temporary directory,
// with a clock the test moves by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>

#include "plugins/store/atomic_file.h"
#include "plugins/store/store_plugin.h"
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

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    plugin_.start({data_dir(), resources_, events_, std::move(timer)}, commands_);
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
  for (std::string path : std::vector<std::string>{"../escape.json", "/etc/passwd", "a/../../escape.json",
                                                   "link/x.json", ".", "a/..", "a/", std::string("a\0b", 3)}) {
    SCOPED_TRACE(path);
    auto r = invoke("load", {{"path", path}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(invoke("get_store", {{"path", path}}).ok);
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
  EXPECT_EQ(resources_.release_webview("main").size(), 1u);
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
