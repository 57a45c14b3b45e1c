// Whatever a page holds ends with its document, of every kind, and so does
// what a call makes when it finishes after its document has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>

#include "families/families_internal.h"
#include "plugin_host.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/store/store_plugin.h"
#include "temp_dir.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using testing_support::PluginHost;
using testing_support::Threads;
constexpr auto deadline = std::chrono::seconds(30);

// How many of this process's descriptors are open on the file.
int descriptors_on(const fs::path& file) {
  int open = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file) ++open;
  }
  return open;
}

template <CommandSet (*family)(Runtime&)>
std::unique_ptr<Plugin> as_plugin(std::string name) {
  return std::make_unique<CommandPlugin>(std::move(name), [](Runtime& runtime, const Json*, CommandSet& commands) {
    commands = family(runtime);
    return Result<void>{};
  });
}

class DocumentEnd : public ::testing::Test {
 protected:
  DocumentEnd() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    fs::create_directories(dir_ / "picked");
    std::ofstream(dir_ / "picked/letter.txt") << "Dear colleague\n";
    // The program's own threads: calls are dispatched on a stand-in main
    // thread, which the test can hold up while the page goes.
    host_ = std::make_unique<PluginHost>(Threads::pool);
    host_->add(fs_plugin());
    host_->add(std::make_unique<StorePlugin>());
    host_->add(as_plugin<image_family>("image"));
    host_->add(as_plugin<menu_family>("menu"));
    host_->granted_paths().grant(dir_ / "picked", true);
  }
  ~DocumentEnd() override {
    host_.reset();
    if (old_data_home_) ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

  // The call's answer, or a named failure instead of a hang.
  Response answer(std::future<Response> sent) {
    if (sent.wait_for(deadline) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not settle";
      return {};
    }
    return sent.get();
  }
  Json made(std::future<Response> sent) {
    auto r = answer(std::move(sent));
    EXPECT_TRUE(r.ok) << r.body;
    return r.ok ? Json::parse(r.body) : Json();
  }
  bool held(const Json& rid) { return rid.is_number() && host_->resources().get_any(rid.get<std::uint32_t>()); }

  TempDir scratch_{"velmora-document-end"};
  fs::path dir_ = fs::canonical(scratch_.path());  // as /proc names the files
  std::optional<std::string> old_data_home_;
  std::unique_ptr<PluginHost> host_;
};

TEST_F(DocumentEnd, EveryKindOfResourceEndsWithItsDocumentEvenOneMadeAfterItEnded) {
  const auto letter = (dir_ / "picked/letter.txt").string();
  const auto fresh = (dir_ / "picked/fresh.txt").string();
  struct Kind {
    std::string what, plugin, command;
    Json args;
    std::string rid_field;            // where the answer carries the id ("" for the answer itself)
    std::function<bool()> native;     // whether the object outside the table still exists, if it can be seen
  } kinds[] = {
      {"image", "image", "new", {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}}, "", nullptr},
      {"menu", "menu", "new", {{"kind", "Menu"}}, "rid", nullptr},
      {"store", "store", "load", {{"path", "prefs.json"}}, "", [&] {
         auto loaded = answer(host_->send("store", "get_store", {{"path", "prefs.json"}}));
         return loaded.ok && loaded.body != "null";
       }},
      {"file opened", "fs", "open", {{"path", letter}}, "", [&] { return descriptors_on(letter) > 0; }},
      {"file created", "fs", "create", {{"path", fresh}}, "", [&] { return descriptors_on(fresh) > 0; }},
      {"line reader", "fs", "read_text_file_lines", {{"path", letter}}, "", [&] { return descriptors_on(letter) > 0; }},
  };
  auto rid_of = [](const Kind& kind, const Json& answer) { return kind.rid_field.empty() ? answer : answer[kind.rid_field]; };
  auto& resources = host_->resources();
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // Made while its document lasts: held until the document ends.
    auto rid = rid_of(kind, made(host_->send(kind.plugin, kind.command, kind.args)));
    ASSERT_TRUE(held(rid));
    if (kind.native) {
      EXPECT_TRUE(kind.native());
    }
    resources.end_document("main");
    EXPECT_FALSE(held(rid));
    if (kind.native) {
      EXPECT_FALSE(kind.native());
    }

    // Sent by a document that ends before the call runs: the main thread is
    // held up until the page has gone.
    std::promise<void> release;
    host_->post_main([gate = release.get_future().share()] { gate.wait(); });
    auto late = host_->send(kind.plugin, kind.command, kind.args);
    resources.end_document("main");
    release.set_value();
    auto late_rid = rid_of(kind, made(std::move(late)));
    EXPECT_TRUE(late_rid.is_number()) << "the call still answers";
    EXPECT_FALSE(held(late_rid));
    if (kind.native) {
      EXPECT_FALSE(kind.native());
    }
    EXPECT_EQ(resources.size(), 0u);

    // The document that follows holds what it makes.
    auto next = rid_of(kind, made(host_->send(kind.plugin, kind.command, kind.args)));
    EXPECT_TRUE(held(next));
    resources.end_document("main");
  }
}

}  // namespace
}  // namespace velmora
