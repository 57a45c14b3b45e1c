#pragma once
// Keyboard shortcuts as menus write them: "CmdOrCtrl+P", "Shift+CmdOrCtrl+Z",
// "Alt+F4", "F11"... Modifiers and exactly one key joined by "+",
// case-insensitive. CmdOrCtrl (and CommandOrControl) is Ctrl here; Cmd,
// Command, Super and Meta are the Super key; Option is Alt. The backend maps
// a chord to its own key codes.
#include <string_view>

#include "core/error.h"

namespace velmora {

enum class NamedKey { plus, space, tab, backspace, del, insert, enter, escape, up, down, left, right, home, end,
                      page_up, page_down };

struct KeyChord {
  bool ctrl = false, super = false, shift = false, alt = false;
  // The key: a printable character (a letter in lower case: Shift is a
  // modifier of its own), else a function key 1…24, else a named key.
  char character = 0;
  int function = 0;
  NamedKey named = NamedKey::plus;
};

Result<KeyChord> parse_key_chord(std::string_view text);

}  // namespace velmora
