// The command bridge's look-up against the built table: which grants admit a
// call, by key, calling window and class of the calling page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "permissions.h"
#include "unwrap.h"

namespace velmora {
namespace {

PermissionTable make_table() { return unwrap(manifest::build_permission_table("https://archive.velmora.test/*")); }

CallerClass local() { return CallerClass{true, std::nullopt}; }

CallerClass remote(std::string_view url) { return CallerClass{false, unwrap(Url::parse(url))}; }

enum Expect { none, local_grants, remote_grants };

// Every case passes "main" as the window the table admits, except the rows that change it; the
// remote grants come from the one origin pattern given to make_table, whose path wildcard lets any
// path, query and fragment of that scheme, host and port through.
TEST(FindGrants, AdmitsOnlyMatchingOriginAndWindow) {
  struct Case {
    const char* what;
    std::string key;
    std::string window;
    std::string webview;
    CallerClass caller;
    Expect expect;
    // How many grants find_grants returns; plugin:sql|select holds two pairs, so a matching caller
    // gets two grants, all of its own class, and a refused caller gets zero.
    std::size_t count;
  };
  const Case cases[] = {
      {"local caller in the main window", "plugin:window|title", "main", "main", local(), local_grants, 1},
      {"the web view's label plays no part", "plugin:window|title", "main", "other", local(), local_grants, 1},
      {"remote caller of the remote origin, any path and query", "plugin:window|title", "main", "main",
       remote("https://archive.velmora.test/letters/7?draft=1#top"), remote_grants, 1},
      {"remote caller of another origin", "plugin:window|title", "main", "main", remote("https://other.example/"),
       none, 0},
      {"same host over plain http", "plugin:window|title", "main", "main", remote("http://archive.velmora.test/"),
       none, 0},
      {"same host on another port", "plugin:window|title", "main", "main",
       remote("https://archive.velmora.test:8443/"), none, 0},
      {"remote caller whose URL is unknown", "plugin:window|title", "main", "main", CallerClass{false, std::nullopt},
       none, 0},
      {"another window", "plugin:window|title", "other", "main", local(), none, 0},
      {"window label differing in case", "plugin:window|title", "Main", "main", local(), none, 0},
      {"key differing in case", "plugin:window|Title", "main", "main", local(), none, 0},
      {"family differing in case", "plugin:Window|title", "main", "main", local(), none, 0},
      {"key the table does not hold", "plugin:webview|print", "main", "main", local(), none, 0},
      {"bare command name", "title", "main", "main", local(), none, 0},
      {"key with two pairs, local", "plugin:sql|select", "main", "main", local(), local_grants, 2},
      {"key with two pairs, remote", "plugin:sql|select", "main", "main",
       remote("https://archive.velmora.test/"), remote_grants, 2},
  };
  const PermissionTable table = make_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The webview label is passed but, as the second row shows, changes nothing; window, key and
    // family are compared case for case.
    auto grants = find_grants(table, c.key, c.window, c.webview, c.caller);
    ASSERT_EQ(grants.size(), c.count);
    const CommandGrant* previous = nullptr;
    for (const CommandGrant* grant : grants) {
      // Each returned grant is local exactly when the case expects local grants, so a local caller
      // never picks up a remote grant or the reverse.
      EXPECT_EQ(std::holds_alternative<LocalOrigin>(grant->origin), c.expect == local_grants);
      if (previous) {
        // Comparing addresses relies on the grants pointing into one list of the table: a rising
        // address means find_grants keeps the table's order.
        EXPECT_LT(previous, grant);  // table order
      }
      previous = grant;
    }
  }
}

TEST(FindGrants, ADeniedKeyAdmitsNothingWhateverIsAllowed) {
  PermissionTable table = make_table();
  ASSERT_EQ(find_grants(table, "plugin:window|title", "main", "main", local()).size(), 1u);
  // An entry in denied, even with an empty value, makes the key admit nothing, although its
  // allowed entry is left in place.
  table.denied["plugin:window|title"] = {};
  EXPECT_TRUE(find_grants(table, "plugin:window|title", "main", "main", local()).empty());
}

}  // namespace
}  // namespace velmora
