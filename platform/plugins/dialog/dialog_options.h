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

// The kinds of the dialogs' own arguments.
// A filter's extensions: non-empty texts, a leading dot dropped.
struct ExtensionsArg {
  Result<std::vector<std::string>> read(Json& value, std::string_view name, const Call&) const;
};
inline const auto filter_arg =
    arg::record([](std::string name, std::vector<std::string> extensions) { return FileFilter{std::move(name), std::move(extensions)}; },
                arg::required("name", arg::Text{}), arg::required("extensions", ExtensionsArg{}));
struct ButtonsArg {
  Result<std::vector<MessageButton>> read(Json& value, std::string_view name, const Call&) const;
};
struct MessageKindArg {
  Result<MessageKind> read(Json& value, std::string_view name, const Call&) const;
};

inline const auto file_fields = std::tuple(
    arg::optional("title", arg::Text{}), arg::optional("defaultPath", arg::Text{}),
    arg::defaulted("filters", arg::each(filter_arg), {}));
inline const auto open_fields = arg::Fields{std::tuple_cat(
    file_fields, std::tuple(arg::defaulted("multiple", arg::Flag{}, false), arg::defaulted("directory", arg::Flag{}, false)))};
inline const auto save_fields = arg::Fields{file_fields};
inline const auto message_fields =
    arg::fields(arg::optional("title", arg::Text{}), arg::required("message", arg::Text{}),
                arg::defaulted("kind", MessageKindArg{}, MessageKind::info),
                arg::defaulted("buttons", ButtonsArg{}, {{"OK", true}}));

FileDialogOptions file_options(std::optional<std::string> title, std::optional<std::string> default_path,
                               std::vector<FileFilter> filters, bool multiple = false, bool directory = false);
MessageOptions message_options(std::optional<std::string> title, std::string message, MessageKind kind,
                               std::vector<MessageButton> buttons);

// The same, from a call's arguments.
Result<FileDialogOptions> parse_open_options(const Call& call);
Result<FileDialogOptions> parse_save_options(const Call& call);
Result<MessageOptions> parse_message_options(const Call& call);

// A shell pattern that matches one extension whatever its letter case
// ("txt" → "*.[tT][xX][tT]"), since file names on Linux keep their case.
std::string extension_pattern(std::string_view extension);

}  // namespace velmora
