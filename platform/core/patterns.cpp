/*
 * Compiles glob text into tokens and matches them against a whole string. It also builds URL
 * patterns from a literal scheme, host and port plus optional globs for the path, query and
 * fragment. UrlPattern::compile splits off the fragment and query, has Url::parse normalise the
 * origin, and turns each remaining part into a Glob through component_glob. Matching compares the
 * origin exactly, then runs each glob that is present.
 */
#include "core/patterns.h"

namespace velmora {

Result<Glob> Glob::compile(std::string_view source) {
  Glob g;
  g.source_ = std::string(source);
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    Token t{};
    if (c == '*') {
      t.kind = Token::any_run;
      // Consecutive stars collapse into one token, since "**" matches just what "*" does and
      // matches only backtracks to the latest star.
      if (!g.tokens_.empty() && g.tokens_.back().kind == Token::any_run) continue;
    } else if (c == '?') {
      t.kind = Token::any_one;
    } else if (c == '\\') {
      // Example: "a\*" compiles to the literals 'a' and '*', while a trailing lone "\" is refused.
      if (i + 1 >= source.size()) return fail("pattern \"" + g.source_ + "\" ends with a lone backslash");
      t.kind = Token::literal;
      t.ch = source[++i];
    } else if (c == '[') {
      t.kind = Token::set;
      std::size_t j = i + 1;
      if (j < source.size() && (source[j] == '!' || source[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool first = true;
      // A ']' that comes first in the set is a member, not the end: "[]a]" holds ']' and 'a'.
      while (j < source.size() && (source[j] != ']' || first)) {
        char lo = source[j];
        // A '-' forms a range only between two members. Before the closing ']' it is literal, so
        // "[a-]" holds 'a' and '-'.
        if (j + 2 < source.size() && source[j + 1] == '-' && source[j + 2] != ']') {
          char hi = source[j + 2];
          if (hi < lo) return fail("pattern \"" + g.source_ + "\" has a reversed range");
          t.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          t.ranges.emplace_back(lo, lo);
          ++j;
        }
        first = false;
      }
      if (j >= source.size()) return fail("pattern \"" + g.source_ + "\" has an unterminated [");
      // i now points at the closing ']', and the loop's ++i steps past it.
      i = j;
    } else {
      t.kind = Token::literal;
      t.ch = c;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

bool Glob::token_matches(const Token& t, char c) const {
  switch (t.kind) {
    case Token::literal: return t.ch == c;
    case Token::any_one: return true;
    case Token::set: {
      bool in = false;
      for (auto [lo, hi] : t.ranges)
        if (c >= lo && c <= hi) in = true;
      // Comparing with negated flips the answer for a "[!...]" set.
      return in != t.negated;
    }
    // matches handles star tokens before calling here, so it never reaches this case.
    case Token::any_run: return false;
  }
  return false;
}

bool Glob::matches(std::string_view text) const {
  // Linear-time wildcard matching: remember the last `*` and retry from it.
  std::size_t ti = 0, pi = 0;
  // npos means no star has been seen yet, so a mismatch ends the match.
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < text.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::any_run) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < tokens_.size() && token_matches(tokens_[pi], text[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != std::string_view::npos) {
      // The last star takes one more character and the tokens after it are tried again. Example:
      // a*b against "acb": 'a' matches, the star is recorded at text index 1, 'b' fails on 'c',
      // the star grows to take 'c', then 'b' matches 'b'.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::any_run) ++pi;
  // Trailing stars match nothing, so "a*" matches "a".
  return pi == tokens_.size();
}

namespace {

// Turns one URL-pattern component into a glob, refusing the syntax this
// matcher does not implement.
Result<Glob> component_glob(std::string_view text, std::string_view whole) {
  std::string glob;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // This refuses parentheses, braces, '+', '?', brackets, and a ':' followed by a letter or '_'.
    // So '*' is the only wildcard that reaches Glob::compile; a ':' before anything else passes as
    // a literal.
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?' || c == '[' || c == ']' ||
        (c == ':' && i + 1 < text.size() && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')))
      return fail("unsupported syntax in URL pattern \"" + std::string(whole) + "\"");
    if (c == '\\') {
      if (i + 1 >= text.size()) return fail("URL pattern \"" + std::string(whole) + "\" ends with a lone backslash");
      // The escape is kept for Glob::compile, which turns the next character into a literal, so
      // "\*" matches a star.
      glob += '\\';
      glob += text[++i];
    } else {
      glob += c;
    }
  }
  return Glob::compile(glob);
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view source) {
  UrlPattern p;
  p.source_ = std::string(source);
  std::string_view rest = source;
  std::optional<std::string_view> hash, search;
  // The fragment is split off first, so a '?' after '#' belongs to the fragment, where
  // component_glob then refuses it.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    hash = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    search = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  auto sep = rest.find("://");
  if (sep == std::string_view::npos) return fail("URL pattern \"" + p.source_ + "\" has no scheme://host");
  // The origin ends at the first '/' after "://"; with no such slash, substr(0, npos) keeps the
  // whole rest.
  auto slash = rest.find('/', sep + 3);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // Parse scheme, host and port as a URL so they are normalised the same way
  // as the URLs they are matched against.
  auto base = Url::parse(std::string(rest.substr(0, slash)) + "/");
  // The '/' appended above lets the origin parse even when the pattern has no path. A parse error
  // keeps Url::parse's message, prefixed by the pattern.
  if (!base) return fail("URL pattern \"" + p.source_ + "\": " + base.error().message);
  if (base->host.find('*') != std::string::npos) return fail("wildcard hosts are not supported in URL pattern \"" + p.source_ + "\"");
  p.scheme_ = base->scheme;
  p.host_ = base->host;
  p.port_ = base->effective_port();
  if (!path.empty() && path != "/") {
    auto g = component_glob(path, source);
    if (!g) return std::unexpected(g.error());
    p.path_ = std::move(*g);
  }
  if (search && !search->empty()) {
    auto g = component_glob(*search, source);
    if (!g) return std::unexpected(g.error());
    p.search_ = std::move(*g);
  }
  if (hash && !hash->empty()) {
    auto g = component_glob(*hash, source);
    if (!g) return std::unexpected(g.error());
    p.hash_ = std::move(*g);
  }
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || url.host != host_ || url.effective_port() != port_) return false;
  if (path_ && !path_->matches(url.path)) return false;
  // A URL without a query is matched as empty text, so a search glob of "*" still accepts it.
  if (search_ && !search_->matches(url.query.value_or(""))) return false;
  if (hash_ && !hash_->matches(url.fragment.value_or(""))) return false;
  return true;
}

}  // namespace velmora
