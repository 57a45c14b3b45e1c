// The loops that turn the generated rows into records, on shapes the real
// manifest does not happen to use: every kind of JSON scope item, a profile
// without local grants and with more than one remote URL pattern.
#include <gtest/gtest.h>

#include <array>

#include "permission_rows.h"

namespace velmora::manifest {
namespace {

using Kind = JsonToken::Kind;

// The tokens form one flat list in pre-order: a map or list token's integer is its child count,
// and its children follow it, with map children carrying their keys. So token 0 takes tokens 1 to
// 8 (list "a" is tokens 2 to 7, empty map "b" is token 8). Tokens 9 and 10 are items 2 and 3, and
// token 11 is a lone false.
TEST(PermissionRows, ScopeTokensBecomeTheSameJsonValues) {
  // Item 1: {"a": [null, true, -3, 18446744073709551615, 0.5, "x"], "b": {}}; item 2: "plain"; item 3: [].
  constexpr std::array<JsonToken, 12> tokens{{
      {.kind = Kind::map, .integer = 2},
      {.kind = Kind::list, .key = "a", .integer = 6},
      {.kind = Kind::null},
      {.kind = Kind::boolean, .integer = 1},
      {.kind = Kind::integer, .integer = -3},
      {.kind = Kind::unsigned_integer, .unsigned_integer = 18446744073709551615u},
      {.kind = Kind::floating, .floating = 0.5},
      {.kind = Kind::text, .text = "x"},
      {.kind = Kind::map, .key = "b", .integer = 0},
      {.kind = Kind::text, .text = "plain"},
      {.kind = Kind::list, .integer = 0},
      {.kind = Kind::boolean},
  }};
  // A PoolSpan counts top-level items, not tokens: {0, 3} yields the three items that cover tokens
  // 0 to 10, and {11, 1} yields the single false.
  constexpr std::array<RuleRow, 3> rules{{
      {"all", {}, {}, PoolSpan{0, 3}, PoolSpan{11, 1}},
      {"empty", {}, {}, PoolSpan{0, 0}, std::nullopt},
      {"none", {}, {}, std::nullopt, std::nullopt},
  }};
  // The entry's {0, 3} span takes all three rules above.
  constexpr std::array<EntryRow, 1> entries{{{"demo", std::nullopt, {0, 3}, {0, 0}}}};
  PermissionCatalog catalog = catalog_from_rows({entries, rules, {}, {}, tokens});

  const auto& permissions = catalog.at("demo").permissions;
  Json first = Json::object();
  first["a"] = Json::array({nullptr, true, -3, 18446744073709551615u, 0.5, "x"});
  first["b"] = Json::object();
  EXPECT_EQ(*permissions.at("all").scope_allow, (std::vector<ScopeItem>{first, "plain", Json::array()}));
  // Json equality compares numbers by value across types, so this checks on its own that -3 stays
  // a signed integer instead of becoming a float.
  EXPECT_EQ((*permissions.at("all").scope_allow)[0]["a"][2].type(), Json::value_t::number_integer);
  // A boolean token whose integer is left unset reads as false.
  EXPECT_EQ(*permissions.at("all").scope_deny, std::vector<ScopeItem>{false});
  // An empty span still gives an engaged, empty list, unlike the missing span of "none".
  EXPECT_TRUE(permissions.at("empty").scope_allow && permissions.at("empty").scope_allow->empty());
  EXPECT_FALSE(permissions.at("none").scope_allow);
  EXPECT_FALSE(catalog.at("demo").default_group);
}

TEST(PermissionRows, EveryPairHoldsOneGrantPerRemoteUrlAndTheSettingReplacesThePlaceholder) {
  constexpr std::array<KeyRow, 1> keys{{{"plugin:demo|run", 2}}};
  constexpr std::array<std::string_view, 1> windows{"main"};
  constexpr std::array<std::string_view, 1> webviews{"side-*"};
  constexpr std::array<std::string_view, 2> remote_urls{remote_url_placeholder, "https://fixed.velmora.test/*"};
  // The false leaves out local grants, so each pair yields one remote grant per URL pattern, with
  // the placeholder swapped for the setting passed here.
  auto table = table_from_rows({keys, windows, webviews, false, remote_urls, {}, {}}, "https://set.velmora.test/*");
  ASSERT_TRUE(table) << table.error().message;

  const auto& grants = table->allowed.at("plugin:demo|run");
  // Two pairs times two URL patterns gives 4, laid out pair by pair and in remote_urls order
  // within each pair.
  ASSERT_EQ(grants.size(), 4u);
  const char* expected[] = {"https://set.velmora.test/*", "https://fixed.velmora.test/*",
                            "https://set.velmora.test/*", "https://fixed.velmora.test/*"};
  for (std::size_t i = 0; i < grants.size(); ++i) {
    auto* origin = std::get_if<RemoteOrigin>(&grants[i].origin);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->url_pattern.source(), expected[i]);
    ASSERT_EQ(grants[i].webview_patterns.size(), 1u);
    EXPECT_TRUE(grants[i].webview_patterns[0].matches("side-panel"));
  }
  EXPECT_TRUE(table->global_scopes.empty());

  // The unbalanced bracket makes the window pattern invalid, and that fails the whole build even
  // with local grants switched on.
  constexpr std::array<std::string_view, 1> broken_window{"[main"};
  EXPECT_FALSE(table_from_rows({keys, broken_window, {}, true, {}, {}, {}}, "https://set.velmora.test/*"));
}

}  // namespace
}  // namespace velmora::manifest
