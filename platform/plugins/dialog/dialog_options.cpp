/*
 * Turns a call's JSON arguments into the options of file and message dialogs. Each parse_ function
 * copies the arguments and reads them through a field table from the header. It then hands the
 * values, in field order, to file_options or message_options, which normalise them. ButtonsArg
 * takes either a preset name or an object of labels checked by custom_buttons, while ExtensionsArg
 * and LabelArg add checks on top of plain text reads. extension_pattern turns one filter extension
 * into a shell pattern that ignores letter case.
 */
#include "plugins/dialog/dialog_options.h"

#include <cctype>

namespace velmora {
// Errors from reading the texts pass through unchanged. Only one leading dot is dropped: ".txt"
// becomes "txt", "..txt" stays ".txt", and "." becomes empty and is rejected.
Result<std::vector<std::string>> ExtensionsArg::read(Json& value, std::string_view name, const Call& call) const {
  auto extensions = arg::Texts{}.read(value, name, call);
  if (!extensions) return extensions;
  for (auto& ext : *extensions) {
    if (ext.starts_with('.')) ext.erase(0, 1);
    if (ext.empty()) return fail(invalid_args("filter extensions must be non-empty strings"));
  }
  return extensions;
}

namespace {

// Custom labels: {ok, cancel} or {yes, no, cancel}, each a non-empty text.
struct LabelArg {
  // A read error passes through as it is; a string that reads fine but is empty fails with the
  // field's own name.
  Result<std::string> read(Json& value, std::string_view name, const Call& call) const {
    auto label = arg::Text{}.read(value, name, call);
    if (label && label->empty()) return fail(arg::must_be(name, "a non-empty string"));
    return label;
  }
};

Result<std::vector<MessageButton>> custom_buttons(std::optional<std::string> ok, std::optional<std::string> cancel,
                                                  std::optional<std::string> yes, std::optional<std::string> no) {
  // Exactly one affirmative label is required, so both or neither of ok and yes fail. ok pairs
  // only with cancel; yes may take no, cancel or both.
  if (ok.has_value() == yes.has_value()) return fail(invalid_args("buttons need exactly one of ok and yes"));
  if (ok && no) return fail(invalid_args("buttons cannot mix ok and no"));
  std::vector<MessageButton> buttons;
  // The order shown is affirmative, then No, then Cancel, whatever order the object lists them in.
  buttons.push_back({ok ? std::move(*ok) : std::move(*yes), true});
  if (no) buttons.push_back({std::move(*no), false});
  if (cancel) buttons.push_back({std::move(*cancel), false});
  return buttons;
}

const auto custom_buttons_arg =
    arg::record(custom_buttons, arg::optional("ok", LabelArg{}), arg::optional("cancel", LabelArg{}),
                arg::optional("yes", LabelArg{}), arg::optional("no", LabelArg{}));

}  // namespace

Result<std::vector<MessageButton>> ButtonsArg::read(Json& value, std::string_view name, const Call& call) const {
  // Preset names match exactly, case included, so "okcancel" is an unknown preset.
  if (value.is_string()) {
    const auto& preset = value.get_ref<const std::string&>();
    if (preset == "Ok") return std::vector<MessageButton>{{"OK", true}};
    if (preset == "OkCancel") return std::vector<MessageButton>{{"OK", true}, {"Cancel", false}};
    if (preset == "YesNo") return std::vector<MessageButton>{{"Yes", true}, {"No", false}};
    if (preset == "YesNoCancel") return std::vector<MessageButton>{{"Yes", true}, {"No", false}, {"Cancel", false}};
    return fail(invalid_args("unknown buttons " + preset));
  }
  // Anything that is neither a string nor an object, such as an array, fails here.
  if (!value.is_object()) return fail(invalid_args("buttons must be a name or an object of labels"));
  return custom_buttons_arg.read(value, name, call);
}

Result<MessageKind> MessageKindArg::read(Json& value, std::string_view, const Call&) const {
  if (value == "info") return MessageKind::info;
  if (value == "warning") return MessageKind::warning;
  if (value == "error") return MessageKind::error;
  // Not a string at all keeps the common text for one.
  if (!value.is_string()) return fail(arg::must_be("kind", "a string"));
  return fail(invalid_args("kind must be info, warning or error"));
}

// An empty defaultPath is treated as absent, so no empty path reaches the dialog.
FileDialogOptions file_options(std::optional<std::string> title, std::optional<std::string> default_path,
                               std::vector<FileFilter> filters, bool multiple, bool directory) {
  FileDialogOptions o;
  o.title = std::move(title);
  if (default_path && !default_path->empty()) o.default_path = std::filesystem::path(*default_path);
  o.filters = std::move(filters);
  o.multiple = multiple;
  o.directory = directory;
  return o;
}

MessageOptions message_options(std::optional<std::string> title, std::string message, MessageKind kind,
                               std::vector<MessageButton> buttons) {
  // The parsers here always supply at least one button. With {Yes, No} a dismissal counts as "No";
  // with a lone {OK}, front and back are the same button, so it counts as "OK".
  MessageOptions o{std::move(title), std::move(message), kind, std::move(buttons), {}};
  // The last negative button is Cancel when there is one, else No.
  o.dismissed = o.buttons.size() > 1 ? o.buttons.back().label : o.buttons.front().label;
  return o;
}

namespace {

template <class Spec, class Make>
auto parse(const Call& call, const Spec& spec, Make make) -> Result<decltype(std::apply(make, *arg::read(std::declval<Json&>(), call, spec)))> {
  // The readers take a mutable Json, so the const call's arguments are copied first.
  Json args = call.args;
  auto values = arg::read(args, call, spec);
  if (!values) return std::unexpected(values.error());
  return std::apply(make, std::move(*values));
}

}  // namespace

Result<FileDialogOptions> parse_open_options(const Call& call) {
  // Values arrive in open_fields order: title, defaultPath, filters, multiple, directory.
  return parse(call, open_fields, [](auto&&... v) { return file_options(std::move(v)...); });
}

Result<FileDialogOptions> parse_save_options(const Call& call) {
  // save_fields has no multiple or directory, so those take file_options' false defaults.
  return parse(call, save_fields, [](auto&&... v) { return file_options(std::move(v)...); });
}

Result<MessageOptions> parse_message_options(const Call& call) {
  return parse(call, message_fields, [](auto&&... v) { return message_options(std::move(v)...); });
}

std::string extension_pattern(std::string_view extension) {
  // A bare "*" stays a match-anything pattern rather than becoming "*.[*]", which would only match
  // a literal star extension.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    // Letters become a two-choice bracket, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]"; digits and
    // dots pass unchanged.
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace velmora
