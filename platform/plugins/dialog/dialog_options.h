#pragma once
// What a page asks of a dialog, checked before any window is made.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/call.h"

namespace velmora {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

// open: {title, defaultPath, filters, multiple, directory}
// save: {title, defaultPath, filters}
struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

enum class MessageKind { info, warning, error };

struct MessageButton {
  std::string label;
  bool affirmative;  // OK or Yes: what Return chooses
};

// message: {title, message, kind, buttons}
struct MessageOptions {
  std::optional<std::string> title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::vector<MessageButton> buttons;  // in the order they are shown
  // What closing the dialog without a button (Escape, the close box) counts
  // as: the Cancel button, else No, else the only button.
  std::string dismissed;
};

Result<FileDialogOptions> parse_open_options(const Call& call);
Result<FileDialogOptions> parse_save_options(const Call& call);
Result<MessageOptions> parse_message_options(const Call& call);

// A shell pattern that matches one extension whatever its letter case
// ("txt" → "*.[tT][xX][tT]"), since file names on Linux keep their case.
std::string extension_pattern(std::string_view extension);

}  // namespace velmora
