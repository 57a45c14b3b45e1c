// Objects nested in a command's arguments are read like the arguments
// themselves: a key that no field names is refused with the same text, and
// a malformed value names the key at fault.
#include <gtest/gtest.h>

#include "families/families_internal.h"
#include "headless_runtime.h"
#include "plugins/dialog/dialog_options.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/store/store_plugin.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing_support::call_with;
using testing_support::invoke;
using testing_support::PluginHost;

// Fixture that hosts the store and fs plugins and builds the event and menu command sets over that
// same host. Members are constructed in declaration order, so home_ exists and host_ is ready
// before events_ and menus_ are built from it. The constructor body then runs after all of them,
// which means HOME changes and the plugins are added only once both command sets already exist.
class NestedArguments : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, which becomes the home of the whole process below.
  NestedArguments() : home_("nested-args") {
    // setenv overwrites HOME for the entire process and nothing here restores it, so later tests
    // in the same binary see this folder.
    setenv("HOME", home_.path().c_str(), 1);  // the store resolves its folder there
    host_.add(std::make_unique<StorePlugin>());
    host_.add(fs_plugin());
  }

  // What a plugin command of the host answers as an error.
  std::string plugin_error(std::string_view plugin, std::string_view command, Json args) {
    // The call is expected to fail; a success is recorded as a test failure but its body is still
    // returned, so the table below shows what came back instead of stopping.
    auto answer = host_.call(plugin, command, std::move(args));
    EXPECT_FALSE(answer.ok) << answer.body;
    return answer.body;
  }

  // Declared before host_ so that the folder outlives every plugin built on it, since members are
  // destroyed in reverse order.
  TempDir home_;
  PluginHost host_;
  // Built from host_, which is declared above it; swapping these declarations would hand the
  // family a host not yet constructed.
  CommandSet events_ = event_family(host_);
  CommandSet menus_ = menu_family(host_);
};

TEST_F(NestedArguments, UnknownKeysAndBadValuesAreRefusedAtEveryLevel) {
  // Creates a real menu first and keeps its rid, so every popup case below passes the rid check
  // and fails only on its "at" object.
  const Json menu = invoke(menus_, "new", {{"kind", "Menu"}}).value["rid"];
  // A valid filter; each case changes one key of it, so the error can only concern that key.
  const Json filter = {{"name", "Text"}, {"extensions", {"txt"}}};
  // Takes the object by value, so `filter` stays unchanged and each case starts from the same
  // valid entry.
  auto with = [](Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
  };
  // An accepted input becomes the text "<accepted>", so it shows up as a plain mismatch in the
  // table rather than a call to error() on a success.
  auto error_of = [](const auto& parsed) { return parsed ? std::string("<accepted>") : parsed.error().message; };
  auto open_dialog = [&](Json args) { return error_of(parse_open_options(call_with(std::move(args)))); };
  auto message = [&](Json buttons) {
    return error_of(parse_message_options(call_with({{"message", "m"}, {"buttons", std::move(buttons)}})));
  };
  // invoke's error() is the text the command answers with when it fails.
  auto event = [this](std::string_view command, Json args) { return invoke(events_, command, std::move(args)).error(); };
  auto popup = [&](Json at) { return invoke(menus_, "popup", {{"rid", menu}, {"at", std::move(at)}}).error(); };
  auto store = [this](Json options) { return plugin_error("store", "load", {{"path", "s.json"}, {"options", options}}); };
  auto fs = [this](Json options) { return plugin_error("fs", "exists", {{"path", "a"}, {"options", options}}); };

  // `where` names the case in failure output; `error` is what the call produced and `expected` is
  // the text it must equal.
  struct Case {
    std::string where;
    std::string error;
    std::string expected;
  };
  // Every unknown-key case adds the same key "bogus", so one expected text serves all levels.
  const std::string unknown = "invalid args for command: unknown key bogus";
  // Every call runs here, while the array is built, before any comparison takes place.
  const Case cases[] = {
      // Dialog filters: each entry is {name, extensions}.
      {"filter entry", open_dialog({{"filters", {with(filter, "bogus", 1)}}}), unknown},
      {"filter without extensions", open_dialog({{"filters", {{{"name", "Text"}}}}}),
       "invalid args for command: missing required key extensions"},
      {"filter not an object", open_dialog({{"filters", {"txt"}}}), "invalid args for command: filters must be an object"},
      {"filters not a list", open_dialog({{"filters", filter}}), "invalid args for command: filters must be an array"},
      {"filter name", open_dialog({{"filters", {with(filter, "name", 5)}}}),
       "invalid args for command: name must be a string"},
      {"filter extension", open_dialog({{"filters", {with(filter, "extensions", {"."})}}}),
       "invalid args for command: filter extensions must be non-empty strings"},
      // Custom button labels.
      {"buttons", message({{"ok", "Send"}, {"bogus", "x"}}), unknown},
      {"empty button label", message({{"ok", ""}}), "invalid args for command: ok must be a non-empty string"},
      // An event target given as an object.
      {"listen target", event("listen", {{"event", "e"}, {"handler", 1}, {"target", {{"label", "main"}, {"bogus", 1}}}}),
       unknown},
      {"emit_to target", event("emit_to", {{"event", "e"}, {"target", {{"label", "main"}, {"bogus", 1}}}}), unknown},
      {"target without a label", event("emit_to", {{"event", "e"}, {"target", Json::object()}}),
       "invalid args for command: missing required key label"},
      {"target of another type", event("emit_to", {{"event", "e"}, {"target", 5}}),
       "invalid args for command: target must be a label or an object with a label"},
      // The point a popup opens at.
      {"popup at", popup({{"x", 1}, {"y", 2}, {"bogus", 3}}), unknown},
      {"popup at without y", popup({{"x", 1}}), "invalid args for command: missing required key y"},
      {"popup at with a text", popup({{"x", 1}, {"y", "2"}}), "invalid args for command: y must be a number"},
      {"popup at as an array", popup({1, 2}), "invalid args for command: at must be an object"},
      // A store's options.
      {"store options", store({{"autoSave", false}, {"bogus", 1}}), unknown},
      {"store defaults", store({{"defaults", 5}}), "invalid args for command: defaults must be an object"},
      {"store createNew", store({{"createNew", "yes"}}), "invalid args for command: createNew must be a boolean"},
      {"store options not an object", store(5), "invalid args for command: options must be an object"},
      // A path's options.
      {"fs options", fs({{"baseDir", "$HOME"}, {"bogus", 1}}), unknown},
  };
  // Only the texts are compared, so a case that was accepted fails here with "<accepted>" against
  // its expected error.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.where;
}

}  // namespace
}  // namespace velmora
