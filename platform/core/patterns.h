#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/url.h"

namespace velmora {

// A glob over a whole text: `*` any run of characters, `?` one character,
// `[...]` one character of a set (ranges, `!` or `^` negates), `\` escapes.
// Compiled once; matching is case-sensitive and never allocates.
class Glob {
 public:
  static Result<Glob> compile(std::string_view source);
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Token {
    enum Kind { literal, any_one, any_run, set } kind;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  bool token_matches(const Token& t, char c) const;

  std::string source_;
  std::vector<Token> tokens_;
};

// A window or web-view label pattern.
using LabelPattern = Glob;

// A remote URL pattern, in the URL-pattern syntax restricted to what the
// permission table needs: a literal scheme, host and optional port, a path
// in which `*` matches any run of characters, and optional search and hash
// parts. A missing or empty search or hash matches anything, and so does an
// empty path or "/". Named groups, regular expressions and other syntax are
// refused at compile time rather than guessed at.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view source);
  bool matches(const Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;  // effective port
  std::optional<Glob> path_;           // absent: any path
  std::optional<Glob> search_;         // absent: any search
  std::optional<Glob> hash_;           // absent: any hash
};

}  // namespace velmora
