/*
 * Parses, prints and orders semantic versions. parse peels build metadata off at the first '+',
 * then the pre-release at the first '-' of what remains. It then requires exactly three
 * dot-separated numbers. Ordering compares the three numbers, then the pre-release identifiers
 * split by the same helper; build metadata is stored and printed but takes no part.
 */
#include "core/semver.h"

#include <charconv>
#include <vector>

namespace velmora {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    // An empty text, or doubled, leading or trailing dots, give empty parts for the callers to
    // reject: "1..2" splits into "1", "" and "2".
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail("invalid " + std::string(what) + " number in version");
  // A lone "0" passes; "01" is refused.
  if (s.size() > 1 && s[0] == '0') return fail("leading zero in " + std::string(what) + " number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports result_out_of_range above 2^64−1, which surfaces as "too large".
  if (ec != std::errc{} || p != s.data() + s.size()) return fail(std::string(what) + " number too large");
  return v;
}

Result<void> check_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return fail("empty identifier in version");
    for (char c : id)
      if (!is_ident_char(c)) return fail("invalid character in version identifier");
    // Leading zeros are refused only in wholly numeric pre-release identifiers: "01" fails, while
    // "0a" and build metadata "001" pass.
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("leading zero in numeric pre-release identifier");
  }
  return {};
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // '+' is split off first, so a '-' inside build metadata, as in 1.0.0+build-5, is not read as a
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false); !ok) return std::unexpected(ok.error());
    core = core.substr(0, plus);
  }
  // Only the first '-' splits, so 1.0.0-rc-1 has pre-release "rc-1". "1.0.0-" yields one empty
  // identifier and is refused.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre, true); !ok) return std::unexpected(ok.error());
    core = core.substr(0, dash);
  }
  auto nums = split_dots(core);
  if (nums.size() != 3) return fail("version must have three numbers: \"" + std::string(text) + "\"");
  auto major = parse_number(nums[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(nums[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(nums[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any pre-release of the same numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto pa = split_dots(a.pre);
  auto pb = split_dots(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]);
    bool nb = is_digits(pb[i]);
    if (na && nb) {
      // Compare numerically without overflow: longer (no leading zeros) is bigger.
      if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
      // With equal lengths the digit text decides: "10" beats "9" by size, and "19" beats "12" by
      // text.
      if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one, so rc.1 < rc.a.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers agree, more identifiers rank higher: alpha < alpha.1.
  return pa.size() <=> pb.size();
}

}  // namespace velmora
