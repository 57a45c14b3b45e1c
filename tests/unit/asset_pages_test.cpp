// Pages served from the asset table and the policy each HTML page carries,
// against a small table made here (the program's own table is empty).
#include <gtest/gtest.h>

#include "core/asset_pages.h"

namespace velmora {
namespace {

using Kind = SourceHash::Kind;

TEST(AssetPages, PolicyGainsHashesAndNonceInTheDirectivesTheyBelongTo) {
  const std::vector<SourceHash> hashes = {{Kind::script, "sha256-AAA="}, {Kind::style, "sha256-BBB="},
                                          {Kind::script, "sha384-CCC="}};
  struct Case {
    const char* policy;
    const char* nonce;
    const char* expected;
  } cases[] = {
      // The directives in place gain their own kind; report-uri stays last and untouched.
      {"default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'; report-uri /api/csp-report", "n1",
       "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha384-CCC=' 'nonce-n1'; "
       "style-src 'self' 'sha256-BBB=' 'nonce-n1'; report-uri /api/csp-report"},
      // A missing directive starts from default-src, so nothing it refused becomes allowed.
      {"default-src 'self' https://cdn.example.org; img-src 'self'", "n2",
       "default-src 'self' https://cdn.example.org; img-src 'self'; "
       "script-src 'self' https://cdn.example.org 'sha256-AAA=' 'sha384-CCC=' 'nonce-n2'; "
       "style-src 'self' https://cdn.example.org 'sha256-BBB=' 'nonce-n2'"},
      // Without either, scripts and styles are not restricted: nothing to add.
      {"img-src 'self'; report-uri /r", "n3", "img-src 'self'; report-uri /r"},
      // 'none' cannot stand beside a source.
      {"script-src 'none'; style-src 'none'", "n4",
       "script-src 'sha256-AAA=' 'sha384-CCC=' 'nonce-n4'; style-src 'sha256-BBB=' 'nonce-n4'"},
      // Directive names in any case; stray separators and blanks are tidied.
      {" Script-Src 'self' ;; ", "", "script-src 'self' 'sha256-AAA=' 'sha384-CCC='"},
  };
  for (const auto& c : cases) EXPECT_EQ(extend_policy(c.policy, hashes, c.nonce), c.expected) << c.policy;
  // No hash and no nonce leaves the policy as it was.
  EXPECT_EQ(extend_policy("default-src 'self'; report-uri /r", {}, ""), "default-src 'self'; report-uri /r");
}

TEST(AssetPages, ServesTableEntriesWithThePolicyOfTheirPage) {
  static const std::uint8_t index[] = {'<', 'p', '>'};
  static const std::uint8_t script[] = {'1', ';'};
  AssetTable assets({{"index.html", index}, {"app.js", script}}, {{Kind::script, "sha256-ALL="}},
                    {{"index.html", {{Kind::style, "sha256-IDX="}}}});
  SecurityPolicy security;
  security.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self'";

  // "/", "" and "index.html" are one page: the same contents and the same hashes.
  for (auto path : {"/", "", "index.html", "/index.html"}) {
    SCOPED_TRACE(path);
    auto page = serve_asset(assets, security, path, "fresh");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "<p>");
    ASSERT_EQ(page->headers.size(), 1u);
    EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(page->headers[0].second,
              "default-src 'self'; script-src 'self' 'sha256-ALL=' 'nonce-fresh'; "
              "style-src 'self' 'sha256-IDX=' 'nonce-fresh'");
  }
  // Other files carry no policy; unknown paths are not found.
  auto js = serve_asset(assets, security, "/app.js", "fresh");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->content_type, "application/octet-stream");
  EXPECT_TRUE(js->headers.empty());
  EXPECT_FALSE(serve_asset(assets, security, "/missing.html", "fresh"));
  EXPECT_FALSE(serve_asset(AssetTable{}, security, "/", "fresh"));

  // A configuration that forbids changing the policy sends it as written.
  security.policy_modification_disabled = true;
  EXPECT_EQ(serve_asset(assets, security, "/", "fresh")->headers[0].second, *security.content_security_policy);
}

}  // namespace
}  // namespace velmora
