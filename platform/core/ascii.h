#pragma once
// ASCII case folding, the same in every locale. The names it folds (URL
// schemes, header names, key names, policy directives) are ASCII by
// definition; std::tolower would follow whatever locale the toolkit set.
#include <string>
#include <string_view>

namespace velmora {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace velmora
