/*
 * Parses an accelerator text such as "Ctrl+Shift+F5" into a KeyChord: the text is split on '+',
 * modifier names set flags case-insensitively, and the one remaining token becomes the key, read
 * as a printable character, a named key or a function key F1 to F24. Any malformed text fails with
 * a message quoting it.
 */
#include "core/key_chord.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/ascii.h"

namespace velmora {

Result<KeyChord> parse_key_chord(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return fail("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
  };
  KeyChord chord;
  std::optional<std::string> key;
  std::size_t start = 0;
  // Allowing start to equal the size lets "Ctrl+" produce a final empty token, which is refused as
  // an empty part.
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    // "Ctrl++" names the plus key: an empty token followed by the end.
    std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (token.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
      token = "+";
      plus = std::string_view::npos;
    }
    if (token.empty()) return invalid("empty part");
    // A repeated modifier, as in "Ctrl+Ctrl+A", only sets its flag again.
    auto word = to_ascii_lower(token);
    if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control")
      chord.ctrl = true;
    else if (word == "cmd" || word == "command" || word == "super" || word == "meta")
      chord.super = true;
    else if (word == "shift")
      chord.shift = true;
    else if (word == "alt" || word == "option")
      chord.alt = true;
    else if (key)
      return invalid("more than one key");
    else
      key = std::string(token);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return invalid("no key");

  using K = NamedKey;
  static constexpr std::pair<std::string_view, NamedKey> named[] = {
      {"plus", K::plus},   {"space", K::space}, {"tab", K::tab},     {"backspace", K::backspace},
      {"delete", K::del},  {"insert", K::insert}, {"enter", K::enter}, {"return", K::enter},
      {"escape", K::escape}, {"esc", K::escape}, {"up", K::up},       {"down", K::down},
      {"left", K::left},   {"right", K::right}, {"home", K::home},   {"end", K::end},
      {"pageup", K::page_up}, {"pagedown", K::page_down},
  };
  auto word = to_ascii_lower(*key);
  // The token "+" lands here as the character '+', while the word "plus" becomes the named key; a
  // letter is stored lowercased, so "A" and "a" are the same chord.
  if (key->size() == 1 && std::isprint(static_cast<unsigned char>((*key)[0]))) {
    chord.character = word[0];
  } else if (auto it = std::ranges::find(named, word, &std::pair<std::string_view, NamedKey>::first);
             it != std::end(named)) {
    chord.named = it->second;
  } else if (word.size() >= 2 && word[0] == 'f' &&
             std::all_of(word.begin() + 1, word.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = 0;  // a number too large to read is no function key either
    auto [end, ec] = std::from_chars(word.data() + 1, word.data() + word.size(), n);
    // "F007" reads as 7, but "F0", "F25" and digits past the range of int are refused.
    if (ec != std::errc{} || n < 1 || n > 24) return invalid("no such function key");
    chord.function = n;
  } else {
    return invalid("unknown key \"" + *key + "\"");
  }
  return chord;
}

}  // namespace velmora
