#pragma once
#include <compare>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmora {

// A semantic version (major.minor.patch[-pre][+build]) ordered by
// semantic-version precedence; build metadata takes no part in ordering.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release
  std::string build;  // empty: no build metadata

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
  friend std::ostream& operator<<(std::ostream& out, const SemVer& v) { return out << v.to_string(); }
};

}  // namespace velmora
