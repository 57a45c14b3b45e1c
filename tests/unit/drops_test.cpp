// What a drag onto a window brings: only a drop that lands there admits
// anything, only local files count, and the page's event says what and where.
#include <gtest/gtest.h>

#include "bridge/drops.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

TEST(Drops, LocalPathOfUri) {
  struct Case {
    std::string_view uri;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"file:///home/ann/letter.txt", "/home/ann/letter.txt"},
      {"file://localhost/home/ann/letter.txt", "/home/ann/letter.txt"},
      {"file:///home/ann/March%20letters/a%25b.txt", "/home/ann/March letters/a%b.txt"},
      {"file:///home/ann/%C3%A9t%C3%A9", "/home/ann/\xC3\xA9t\xC3\xA9"},
      {"file:///", "/"},
      // Not a file of this machine, or not one path.
      {"https://example.org/letter.txt", std::nullopt},
      {"file://server/share/letter.txt", std::nullopt},
      {"file://localhostile/letter.txt", std::nullopt},
      {"file:letter.txt", std::nullopt},
      {"file://", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"/home/ann/letter.txt", std::nullopt},
      {"", std::nullopt},
      {"file:///home/ann/a%2", std::nullopt},         // a malformed escape
      {"file:///home/ann/a%00.txt", std::nullopt},    // a NUL would cut the path short
      {"file:///home/ann/a.txt?x=1", std::nullopt},  // a query or fragment names no file
      {"file:///home/ann/a.txt#top", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_of_uri(c.uri), c.path) << c.uri;
}

TEST(Drops, OnlyADropThatLandsAdmitsAndOnlyOnce) {
  const std::vector<std::string> offer{"file:///letters/a.txt", "https://example.org/", "file:///archive"};
  const std::vector<fs::path> offered_paths{"/letters/a.txt", "/archive"};

  // The engine asks for the data on entering, long before the drop.
  DropTracker tracker;
  EXPECT_FALSE(tracker.offered(offer));
  auto drop = tracker.dropped({40, 70});
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->paths, offered_paths);
  EXPECT_EQ(drop->position.x, 40);
  EXPECT_EQ(drop->position.y, 70);
  // The same drag reports nothing more, whatever the engine asks again.
  EXPECT_FALSE(tracker.offered(offer));
  EXPECT_FALSE(tracker.dropped({1, 1}));

  // A quick drop can land before the data arrives.
  tracker.begin();
  EXPECT_FALSE(tracker.dropped({40, 70}));
  drop = tracker.offered(offer);
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->paths, offered_paths);

  // A drag that only crosses the window, is released elsewhere or is
  // cancelled is offered and never dropped; the next drag starts clean, so
  // its drop does not bring the earlier one's files.
  tracker.begin();
  EXPECT_FALSE(tracker.offered(offer));
  tracker.begin();
  EXPECT_FALSE(tracker.dropped({5, 5}));
  drop = tracker.offered(std::vector<std::string>{"file:///letters/b.txt"});
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->paths, std::vector<fs::path>{"/letters/b.txt"});

  // A drop of web links only brings no path: nothing to admit or announce.
  tracker.begin();
  EXPECT_FALSE(tracker.offered(std::vector<std::string>{"https://example.org/a", "mailto:a@b"}));
  EXPECT_FALSE(tracker.dropped({5, 5}));
}

TEST(Drops, EventPayloadHasThePathsAndWhereTheyLanded) {
  Drop drop{{"/letters/a \"quoted\".txt", "/archive"}, {12, 340}};
  EXPECT_EQ(drop_event_payload(drop),
            Json::parse(R"({"paths": ["/letters/a \"quoted\".txt", "/archive"], "position": {"x": 12, "y": 340}})"));
}

}  // namespace
}  // namespace velmora
