// Which links leave the window for the desktop: the scheme list, what a mail
// link may carry, what a window does with each navigation, and which pages
// may send links out without the user's click.
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge.h"
#include "bridge/links.h"
#include "core/context.h"
#include "test_executor.h"
#include "unwrap.h"

namespace velmora {
namespace {

TEST(LinkKind, WebMailAndPhoneSchemesInAnyCaseAndNothingElse) {
  struct Case {
    const char* url;
    LinkKind kind;
  } cases[] = {
      {"https://example.org/", LinkKind::web},
      {"HTTP://127.0.0.1:9/", LinkKind::web},
      {"hTtPs:example.org", LinkKind::web},  // the scheme only; the opener checks the rest
      {"mailto:records@example.org", LinkKind::mail_or_phone},
      {"MAILTO:", LinkKind::mail_or_phone},
      {"Tel:+441234567890", LinkKind::mail_or_phone},
      {"file:///etc/passwd", LinkKind::other},
      {"javascript:alert(1)", LinkKind::other},
      {"data:text/html,x", LinkKind::other},
      {"about:blank", LinkKind::other},
      {"smb://server/share", LinkKind::other},
      {"velmora://localhost/index.html", LinkKind::other},
      {"xhttps://example.org/", LinkKind::other},
      {" https://example.org/", LinkKind::other},
      {"https", LinkKind::other},
      {"/etc/passwd", LinkKind::other},
      {"", LinkKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(link_kind(c.url), c.kind) << c.url;
}

// Only ordinary header fields pass, however a name is spelled, escaped or
// separated; the text a page sees for a refused field is always the same.
TEST(CheckOpenableUrl, MailLinksCarryOrdinaryHeaderFieldsOnly) {
  auto refused = [](std::string url) {
    return "refusing to open \"" + url + "\": mailto links that name attachments are not opened";
  };
  const std::string allowed[] = {
      "mailto:records@example.org",
      "mailto:records@example.org?subject=Letter%20copy",
      "MAILTO:records@example.org?Subject=Letter&BODY=Dear%20colleague%2C%0A%0Aplease%20see%20below.",
      "mailto:?to=a@example.org&cc=b@example.org&bcc=c@example.org",
      "mailto:a@example.org?In-Reply-To=%3C1234%40example.org%3E",
      "mailto:a@example.org?subject=x;body=y",
      "mailto:a@example.org?subject=Attachments%20follow&body=attach%3A%20none",
      // Escaped separators in text that holds no field: a question, "Q&A".
      "mailto:a@example.org?subject=Is%20it%20ready%3F%20Q%26A%3B%20notes",
      "mailto:a@example.org?body=100%25",
      "mailto:a@example.org?",
      "mailto:a@example.org?subject=x&",
      "mailto:a@example.org?subject=1+1=2",
  };
  for (const auto& url : allowed) EXPECT_TRUE(check_openable_url(url)) << url;

  const std::string fields[] = {
      "mailto:a@b?insert=/etc/passwd",
      "mailto:a@b?body=hi&insert=%2Fetc%2Fpasswd",
      "mailto:a@b?x=1;attach=/etc/passwd",
      "mailto:a@b?body=1;attach=/etc/passwd",
      "mailto:a@b?%2561ttach=/etc/passwd",  // "%61ttach" after one decoding: no header's name
      "mailto:a@b?attach=/etc/passwd",
      "mailto:a@b?attach",
      "mailto:a@b?subject=x&Attachment=%2Fetc%2Fpasswd",
      "mailto:a@b?%61TTACH=/etc/passwd",
      "mailto:a@b?%20subject=x",
      "mailto:a@b?subject%00=x",
      "mailto:a@b?subject=x?attach=/etc/passwd",
      // Mail programs that decode before they split see these fields too.
      "mailto:a@b%3Fattach%3D/etc/passwd",
      "mailto:a@b?body=x%26attachment=file:///etc/passwd",
      "mailto:a@b?body=x%3Binsert%3D/etc/passwd",
      "mailto:a@b&attach=/etc/passwd",
      "mailto:a@b?x-mailer=1",
      "mailto:a@b?from=someone@example.org",
  };
  for (const auto& url : fields) {
    auto checked = check_openable_url(url);
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error().message, refused(url));
  }

  auto malformed = check_openable_url("mailto:a@b?subject=100%");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message,
            "refusing to open \"mailto:a@b?subject=100%\": the link has a malformed escape");
}

TEST(CheckOpenableUrl, WebAndPhoneLinksAndWhatIsNoLink) {
  struct Case {
    const char* url;
    const char* error;  // empty: opened
  } cases[] = {
      {"https://example.org/letters?id=7#top", ""},
      {"HTTPS://Example.org/", ""},
      {"tel:+441234567890", ""},
      {"", "refusing to open an empty URL"},
      {" https://example.org/", "refusing to open a URL with blanks or control characters"},
      {"https://example.org/\x7f", "refusing to open a URL with blanks or control characters"},
      {"https://user@example.org/", "refusing to open a malformed URL: URL with user information is not accepted"},
      {"tel:", "refusing to open \"tel:\": only http, https, mailto and tel links are opened"},
      {"mailto:", "refusing to open \"mailto:\": only http, https, mailto and tel links are opened"},
      {"file:///etc/passwd", "refusing to open \"file:///etc/passwd\": only http, https, mailto and tel links are opened"},
      {"/etc/passwd", "refusing to open \"/etc/passwd\": only http, https, mailto and tel links are opened"},
      {"mailto", "refusing to open \"mailto\": only http, https, mailto and tel links are opened"},
  };
  for (const auto& c : cases) {
    auto checked = check_openable_url(c.url);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.url;
  }
}

TEST(NavigationVerdict, DesktopLinksLeaveForPermittedPagesOrTheUsersOwnGesture) {
  using V = NavigationVerdict;
  // For each URL: in the window and as a new window, from a page that
  // neither may open links nor acts for the user's gesture, from one that
  // acts on the user's gesture only, and from one that may open links.
  struct Case {
    const char* url;
    V in_window[3];
    V new_window[3];
  } cases[] = {
      {"https://archive.example.org/letters", {V::proceed, V::proceed, V::proceed},
       {V::drop, V::open_externally, V::open_externally}},
      {"HTTP://127.0.0.1:8080/", {V::proceed, V::proceed, V::proceed},
       {V::drop, V::open_externally, V::open_externally}},
      {"mailto:records@example.org", {V::drop, V::open_externally, V::open_externally},
       {V::drop, V::open_externally, V::open_externally}},
      {"TEL:+441234567890", {V::drop, V::open_externally, V::open_externally},
       {V::drop, V::open_externally, V::open_externally}},
      // A local file never replaces the application, by any road.
      {"file:///home/user/letter.html", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
      {"FILE:///etc/passwd", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
      {"about:blank", {V::proceed, V::proceed, V::proceed}, {V::drop, V::drop, V::drop}},
      {"data:text/html,<p>", {V::proceed, V::proceed, V::proceed}, {V::drop, V::drop, V::drop}},
      {"blob:https://archive.example.org/1", {V::proceed, V::proceed, V::proceed}, {V::drop, V::drop, V::drop}},
      {"velmora://localhost/index.html", {V::proceed, V::proceed, V::proceed}, {V::drop, V::drop, V::drop}},
      {"velmora-ipc://localhost/x", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
      {"foo:bar", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
      {"smb://server/share", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
      {"", {V::drop, V::drop, V::drop}, {V::drop, V::drop, V::drop}},
  };
  struct Source {
    bool gesture, permitted;
  } sources[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases)
    for (int i = 0; i < 3; ++i) {
      for (bool new_window : {false, true})
        EXPECT_EQ(navigation_verdict({.url = c.url,
                                      .new_window = new_window,
                                      .user_gesture = sources[i].gesture,
                                      .page_may_open_links = sources[i].permitted}),
                  new_window ? c.new_window[i] : c.in_window[i])
            << c.url << (new_window ? " new window" : " in window") << " source " << i;
    }
}

// Who may send links out without a click is who may call the opener: the
// table the program carries decides, for the page's origin and window.
TEST(BridgeAllows, OnlyPagesTheTableGrantsTheOpenerMayOpenLinks) {
  static const AppContext context = unwrap(build_app_context(AssetTable{}));
  testing_support::TestExecutor executor;
  Bridge bridge(context.access_control.table, *Url::parse(VELMORA_TEST_REMOTE_ORIGIN "/"),
                {std::string(page_scheme)}, executor, [](const std::string&, std::string) {}, "key");
  auto remote = Url::parse(VELMORA_TEST_REMOTE_ORIGIN "/").value();
  std::string other_port = remote.scheme + "://" + remote.host + ":" +
                           std::to_string(remote.effective_port().value() == 1 ? 2 : remote.effective_port().value() - 1);
  struct Case {
    std::string page;
    std::string window;
    bool allowed;
  } cases[] = {
      {VELMORA_TEST_REMOTE_ORIGIN "/", "main", true},
      {VELMORA_TEST_REMOTE_ORIGIN "/letters/7?draft=1#top", "main", true},
      {"velmora://localhost/index.html", "main", true},  // the application's own pages
      {VELMORA_TEST_REMOTE_ORIGIN "/", "second", false},
      {other_port + "/", "main", false},
      {"https://evil.example/", "main", false},
      {"about:blank", "main", false},
      {"data:text/html,<p>", "main", false},
      {"", "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge.allows(open_link_command, c.page, c.window, c.window), c.allowed) << c.page << " in " << c.window;
  // The same rule as any call: a command the table does not grant is refused
  // to the remote origin as well.
  EXPECT_FALSE(bridge.allows("plugin:shell|execute", VELMORA_TEST_REMOTE_ORIGIN "/", "main", "main"));
}

}  // namespace
}  // namespace velmora
