// Menus a page builds, read and changes, without a display: the tree, its
// handles and every argument check. Drawing them is the end-to-end test's.
#include <gtest/gtest.h>

#include "families/families_internal.h"
#include "families/image.h"
#include "headless_runtime.h"

namespace velmora {
namespace {

using testing_support::PluginHost;
using testing_support::invoke;

// Each test gets a fresh fixture, so its PluginHost and command set are new. Handles made in one
// test never reach another.
class MenuFamily : public ::testing::Test {
 protected:
  // Expects success through EXPECT, so a failure is recorded but the test goes on and receives
  // whatever value the answer holds.
  Json ok(std::string_view command, Json args) {
    auto answer = invoke(set_, command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args.dump() << ": " << answer.error();
    return answer.value;
  }
  // The reverse of ok: expects a refusal and returns the error text, so the tests can compare it
  // exactly.
  std::string err(std::string_view command, Json args) {
    auto answer = invoke(set_, command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump();
    return answer.error();
  }
  // The ids of a menu's direct items, in order.
  std::vector<std::string> ids(const Json& rid) {
    std::vector<std::string> out;
    // `items` lists only direct children, each as an object carrying its id.
    for (const auto& item : ok("items", {{"rid", rid}})) out.push_back(item["id"]);
    return out;
  }

  // runtime_ is declared before set_, so it is constructed first, and menu_family receives a host
  // that already exists.
  PluginHost runtime_;
  CommandSet set_ = menu_family(runtime_);
};

TEST_F(MenuFamily, BuildsATreeAndReadsAndChangesItsItems) {
  // The tree is given inline: a menu whose only child is the submenu "letters", with four entries,
  // the last of which has no id.
  Json menu = ok("new", {{"kind", "Menu"},
                         {"items",
                          {{{"kind", "Submenu"},
                            {"id", "letters"},
                            {"text", "Letters"},
                            {"items",
                             {{{"kind", "MenuItem"}, {"id", "archive"}, {"text", "Archive"}, {"accelerator", "CmdOrCtrl+Shift+A"}},
                              {{"kind", "Check"}, {"id", "flag"}, {"text", "Flagged"}, {"checked", true}},
                              {{"kind", "Predefined"}, {"item", "separator"}},
                              {{"kind", "MenuItem"}, {"text", "Untitled"}}}}}}}});
  // With no id given, the new menu answers with a numeric handle and a generated id that starts
  // with "menu-".
  ASSERT_TRUE(menu["rid"].is_number());
  EXPECT_TRUE(menu["id"].get<std::string>().starts_with("menu-"));

  // `get` answers with a handle to the found node; the submenu's own rid is then what `items`
  // takes.
  Json letters = ok("get", {{"rid", menu["rid"]}, {"id", "letters"}});
  EXPECT_EQ(letters["kind"], "Submenu");
  auto inner = ids(letters["rid"]);
  ASSERT_EQ(inner.size(), 4u);
  // Only the first two ids are fixed. The separator and "Untitled" get generated ids, whose values
  // the test checks only for being distinct.
  EXPECT_EQ((std::vector<std::string>(inner.begin(), inner.begin() + 2)), (std::vector<std::string>{"archive", "flag"}));
  EXPECT_NE(inner[2], inner[3]) << "items without an id get distinct ones";

  // `get` searches the whole tree; a missing id answers null.
  Json flag = ok("get", {{"rid", menu["rid"]}, {"id", "flag"}});
  EXPECT_EQ(flag["kind"], "Check");
  EXPECT_EQ(ok("get", {{"rid", menu["rid"]}, {"id", "nothing"}}), nullptr);

  EXPECT_EQ(ok("is_checked", {{"rid", flag["rid"]}}), true);
  // The answer of set_checked is ignored; the is_checked call that follows is what proves the
  // change took.
  ok("set_checked", {{"rid", flag["rid"]}, {"checked", false}});
  EXPECT_EQ(ok("is_checked", {{"rid", flag["rid"]}}), false);

  Json archive = ok("get", {{"rid", letters["rid"]}, {"id", "archive"}});
  EXPECT_EQ(ok("text", {{"rid", archive["rid"]}}), "Archive");
  ok("set_text", {{"rid", archive["rid"]}, {"text", "Archive letter"}});
  EXPECT_EQ(ok("text", {{"rid", archive["rid"]}}), "Archive letter");
  EXPECT_EQ(ok("is_enabled", {{"rid", archive["rid"]}}), true);
  ok("set_enabled", {{"rid", archive["rid"]}, {"enabled", false}});
  EXPECT_EQ(ok("is_enabled", {{"rid", archive["rid"]}}), false);
  // Both a null accelerator and a new one are accepted. The test only checks that neither call
  // fails, because nothing here reads an accelerator back.
  ok("set_accelerator", {{"rid", archive["rid"]}, {"accelerator", nullptr}});
  ok("set_accelerator", {{"rid", archive["rid"]}, {"accelerator", "F5"}});
  // Changing an item leaves its parent submenu's text as it was.
  EXPECT_EQ(ok("text", {{"rid", letters["rid"]}}), "Letters");

  // The macOS-only roles are accepted for a submenu and change nothing.
  EXPECT_EQ(ok("set_as_help_menu_for_nsapp", {{"rid", letters["rid"]}}), nullptr);
  EXPECT_EQ(ok("set_as_windows_menu_for_nsapp", {{"rid", letters["rid"]}}), nullptr);
}

TEST_F(MenuFamily, InsertsRemovesAndRefusesLoops) {
  // Items made on their own with `new` are free handles that later calls attach by rid.
  Json menu = ok("new", {{"kind", "Menu"}});
  Json sub = ok("new", {{"kind", "Submenu"}, {"id", "sub"}, {"text", "Sub"}});
  Json a = ok("new", {{"kind", "MenuItem"}, {"id", "a"}, {"text", "A"}});
  Json b = ok("new", {{"kind", "MenuItem"}, {"id", "b"}, {"text", "B"}});

  ok("append", {{"rid", menu["rid"]}, {"items", {sub["rid"]}}});
  // One `append` list can mix existing handles with inline item objects; here the two give a then
  // c.
  ok("append", {{"rid", sub["rid"]}, {"items", {a["rid"], {{"kind", "MenuItem"}, {"id", "c"}, {"text", "C"}}}}});
  ok("prepend", {{"rid", sub["rid"]}, {"items", {b["rid"]}}});
  // Positions count from zero: after prepend the list is b, a, c, and inserting at 2 gives b, a,
  // sep, c.
  ok("insert", {{"rid", sub["rid"]}, {"items", {{{"kind", "Predefined"}, {"id", "sep"}, {"item", "separator"}}}}, {"position", 2}});
  EXPECT_EQ(ids(sub["rid"]), (std::vector<std::string>{"b", "a", "sep", "c"}));

  // `remove_at` answers with the removed item's description, here sep at index 2.
  Json removed = ok("remove_at", {{"rid", sub["rid"]}, {"position", 2}});
  EXPECT_EQ(removed["id"], "sep");
  ok("remove", {{"rid", sub["rid"]}, {"item", b["rid"]}});
  EXPECT_EQ(ids(sub["rid"]), (std::vector<std::string>{"a", "c"}));

  // b is no longer in sub, so removing it again is refused; the message names the item and the
  // menu by their ids.
  EXPECT_EQ(err("remove", {{"rid", sub["rid"]}, {"item", b["rid"]}}), "item b is not in menu sub");
  // Two items are left, so position 2 is one past the end and `remove_at` refuses it. `insert`
  // below refuses position 3 with the same wording.
  EXPECT_EQ(err("remove_at", {{"rid", sub["rid"]}, {"position", 2}}), "position 2 is out of range (the menu has 2 items)");
  EXPECT_EQ(err("insert", {{"rid", sub["rid"]}, {"items", {b["rid"]}}, {"position", 3}}),
            "position 3 is out of range (the menu has 2 items)");
  // A submenu inside itself, or inside one of its own items, would never end.
  EXPECT_EQ(err("append", {{"rid", sub["rid"]}, {"items", {sub["rid"]}}}), "submenu sub cannot be put inside itself");
  // inner already holds sub, so appending inner into sub would put sub inside itself through
  // inner; the error therefore names inner.
  Json inner = ok("new", {{"kind", "Submenu"}, {"id", "inner"}, {"items", {sub["rid"]}}});
  EXPECT_EQ(err("append", {{"rid", sub["rid"]}, {"items", {inner["rid"]}}}), "submenu inner cannot be put inside itself");
  // A top-level Menu cannot be nested at all, and it gets its own message pointing to Submenu.
  EXPECT_EQ(err("append", {{"rid", sub["rid"]}, {"items", {menu["rid"]}}}), "a menu cannot be put inside another; use a submenu");
  // A refused call adds nothing, not even the entries before the bad one,
  // and leaves no handle behind for what it made.
  const auto handles = runtime_.resources().size();
  Json good = {{"kind", "MenuItem"}, {"text", "fine"}};
  // good and b are acceptable entries, but 9999 is not, so the whole call is refused and even good
  // is not appended.
  EXPECT_FALSE(invoke(set_, "append", {{"rid", sub["rid"]}, {"items", {good, b["rid"], 9999}}}).ok);
  EXPECT_EQ(ids(sub["rid"]), (std::vector<std::string>{"a", "c"}));
  // `new` with a valid entry followed by an unknown kind fails, and it must not leave a handle for
  // the valid entry.
  EXPECT_FALSE(invoke(set_, "new", {{"kind", "Menu"}, {"items", {good, {{"kind", "Nope"}}}}}).ok);
  EXPECT_EQ(runtime_.resources().size(), handles);
}

TEST_F(MenuFamily, AnItemWhoseHandleWasClosedGetsANewOneWhenListed) {
  Json x = {{"kind", "MenuItem"}, {"id", "x"}, {"text", "X"}};
  Json menu = ok("new", {{"kind", "Menu"}, {"items", Json::array({x})}});
  Json first = ok("items", {{"rid", menu["rid"]}})[0];
  // `close` reports whether a handle was closed. The item itself stays in the menu; only its
  // handle goes away.
  ASSERT_TRUE(runtime_.resources().close(first["rid"].get<std::uint32_t>()));
  Json again = ok("items", {{"rid", menu["rid"]}})[0];
  EXPECT_NE(again["rid"], first["rid"]);
  EXPECT_EQ(ok("text", {{"rid", again["rid"]}}), "X");
  // A third listing returns the handle issued by the second, rather than minting yet another one.
  EXPECT_EQ(ok("items", {{"rid", menu["rid"]}})[0]["rid"], again["rid"]) << "and keeps it";
}

TEST_F(MenuFamily, CreateDefaultGivesTheProductEditAndWindowMenus) {
  // `create_default` takes an empty object and builds three submenus. The text of the first one is
  // not checked here.
  Json menu = ok("create_default", Json::object());
  auto subs = ok("items", {{"rid", menu["rid"]}});
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(ok("text", {{"rid", subs[1]["rid"]}}), "Edit");
  EXPECT_EQ(ok("text", {{"rid", subs[2]["rid"]}}), "Window");
  // Edit holds seven entries, and every entry of Window must be a Predefined item.
  EXPECT_EQ(ok("items", {{"rid", subs[1]["rid"]}}).size(), 7u);
  for (const auto& item : ok("items", {{"rid", subs[2]["rid"]}})) EXPECT_EQ(item["kind"], "Predefined");
}

TEST_F(MenuFamily, RefusesBadArgumentsAndCommandsOfTheWrongKind) {
  Json menu = ok("new", {{"kind", "Menu"}});
  Json sub = ok("new", {{"kind", "Submenu"}, {"text", "S"}});
  Json item = ok("new", {{"kind", "MenuItem"}, {"text", "I"}});
  // A one-pixel image made from four bytes is added straight to the resource table. It is a live
  // handle of the wrong kind for menu commands.
  Json image = runtime_.resources().add({.webview_label = "main"}, std::make_shared<Image>(1, 1, std::vector<std::uint8_t>{0, 0, 0, 255}));
  struct Bad {
    std::string command;
    Json args;
    std::string error;
  };
  // Each row is a command, its arguments and the exact error text. Unknown keys such as "lable"
  // are refused rather than ignored. 424242 was never issued. The last row adds 2^32 to a live
  // item's rid: its low 32 bits match that item, yet it is reported invalid, so ids are not cut to
  // 32 bits. "popup" fails because the host has no window labelled main.
  const Bad cases[] = {
      {"new", Json::object(), "invalid args for command: missing required key kind"},
      {"new", {{"kind", "Toolbar"}}, "unknown menu kind: Toolbar"},
      {"new", {{"kind", "MenuItem"}, {"lable", "typo"}}, "invalid args for command: unknown key lable"},
      {"new", {{"kind", "MenuItem"}, {"text", 5}}, "invalid args for command: text must be a string"},
      {"new", {{"kind", "MenuItem"}, {"enabled", "yes"}}, "invalid args for command: enabled must be a boolean"},
      {"new", {{"kind", "MenuItem"}, {"accelerator", "Ctrl+Nope"}}, "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\""},
      // A function key number too large for an int is refused, not thrown.
      {"new", {{"kind", "MenuItem"}, {"accelerator", "F99999999999"}}, "invalid accelerator \"F99999999999\": no such function key"},
      {"new", {{"kind", "MenuItem"}, {"checked", true}}, "checked does not apply to a MenuItem"},
      {"new", {{"kind", "MenuItem"}, {"items", Json::array()}}, "items do not apply to a MenuItem"},
      {"new", {{"kind", "Submenu"}, {"accelerator", "F1"}}, "accelerator does not apply to a Submenu"},
      {"new", {{"kind", "Predefined"}}, "invalid args for command: missing required key item"},
      {"new", {{"kind", "Predefined"}, {"item", "print"}}, "unknown predefined item: print"},
      {"new", {{"kind", "MenuItem"}, {"item", "copy"}}, "item does not apply to a MenuItem"},
      {"new", {{"kind", "Icon"}, {"icon", menu["rid"]}}, "resource id " + menu["rid"].dump() + " is not of the expected kind"},
      {"new", {{"kind", "Submenu"}, {"items", {"copy"}}}, "invalid args for command: a menu item must be an object or a resource id"},
      {"append", {{"rid", menu["rid"]}}, "invalid args for command: missing required key items"},
      {"append", {{"rid", item["rid"]}, {"items", Json::array()}}, "append does not apply to a MenuItem"},
      {"append", {{"rid", image}, {"items", Json::array()}}, "resource id " + image.dump() + " is not of the expected kind"},
      {"insert", {{"rid", menu["rid"]}, {"items", Json::array()}}, "invalid args for command: missing required key position"},
      {"get", {{"rid", menu["rid"]}}, "invalid args for command: missing required key id"},
      {"text", {{"rid", menu["rid"]}}, "text does not apply to a Menu"},
      {"set_text", {{"rid", item["rid"]}}, "invalid args for command: missing required key text"},
      {"set_enabled", {{"rid", item["rid"]}}, "invalid args for command: missing required key enabled"},
      {"is_checked", {{"rid", item["rid"]}}, "is_checked does not apply to a MenuItem"},
      {"set_checked", {{"rid", item["rid"]}, {"checked", true}}, "set_checked does not apply to a MenuItem"},
      {"set_icon", {{"rid", item["rid"]}, {"icon", image}}, "set_icon does not apply to a MenuItem"},
      {"set_accelerator", {{"rid", sub["rid"]}, {"accelerator", "F2"}}, "set_accelerator does not apply to a Submenu"},
      {"set_accelerator", {{"rid", item["rid"]}, {"accelerator", "Ctrl+"}}, "invalid accelerator \"Ctrl+\": empty part"},
      {"set_as_window_menu", {{"rid", sub["rid"]}}, "set_as_window_menu does not apply to a Submenu"},
      {"set_as_help_menu_for_nsapp", {{"rid", menu["rid"]}}, "set_as_help_menu_for_nsapp does not apply to a Menu"},
      {"popup", {{"rid", menu["rid"]}, {"at", {{"x", 1}, {"y", 2}}}}, "window not found: main"},
      {"items", {{"rid", 424242}}, "resource id 424242 is invalid"},
      {"append", {{"rid", menu["rid"]}, {"items", {(1ull << 32) + item["rid"].get<std::uint64_t>()}}},
       "resource id " + std::to_string((1ull << 32) + item["rid"].get<std::uint64_t>()) + " is invalid"},
  };
  for (const auto& c : cases) {
    // Names the row's command and arguments on failure, so one bad row among many can be found.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(err(c.command, c.args), c.error);
  }
}

}  // namespace
}  // namespace velmora
