#include "plugins/dialog/dialog_options.h"

#include <cctype>

namespace velmora {
Result<std::vector<FileFilter>> FiltersArg::read(Json& value, std::string_view, const Call&) const {
  std::vector<FileFilter> filters;
  if (!value.is_array()) return fail(invalid_args("filters must be a list"));
  for (const auto& f : value) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      return fail(invalid_args("each filter must be {name, extensions}"));
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string() || e.get_ref<const std::string&>().empty())
        return fail(invalid_args("filter extensions must be non-empty strings"));
      auto ext = e.get<std::string>();
      if (ext.starts_with('.')) ext.erase(0, 1);
      filter.extensions.push_back(std::move(ext));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Result<std::vector<MessageButton>> ButtonsArg::read(Json& value, std::string_view, const Call&) const {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Ok") return std::vector<MessageButton>{{"OK", true}};
    if (name == "OkCancel") return std::vector<MessageButton>{{"OK", true}, {"Cancel", false}};
    if (name == "YesNo") return std::vector<MessageButton>{{"Yes", true}, {"No", false}};
    if (name == "YesNoCancel") return std::vector<MessageButton>{{"Yes", true}, {"No", false}, {"Cancel", false}};
    return fail(invalid_args("unknown buttons " + name));
  }
  // Custom labels: {ok, cancel} or {yes, no, cancel}.
  if (!value.is_object()) return fail(invalid_args("buttons must be a name or an object of labels"));
  for (const auto& [key, label] : value.items())
    if ((key != "ok" && key != "cancel" && key != "yes" && key != "no") || !label.is_string() ||
        label.get_ref<const std::string&>().empty())
      return fail(invalid_args("buttons must map ok, cancel, yes or no to a label"));
  bool ok = value.contains("ok"), yes = value.contains("yes");
  if (ok == yes) return fail(invalid_args("buttons need exactly one of ok and yes"));
  if (ok && value.contains("no")) return fail(invalid_args("buttons cannot mix ok and no"));
  std::vector<MessageButton> buttons;
  buttons.push_back({value[ok ? "ok" : "yes"].get<std::string>(), true});
  if (value.contains("no")) buttons.push_back({value["no"].get<std::string>(), false});
  if (value.contains("cancel")) buttons.push_back({value["cancel"].get<std::string>(), false});
  return buttons;
}

Result<MessageKind> MessageKindArg::read(Json& value, std::string_view, const Call&) const {
  if (value == "info") return MessageKind::info;
  if (value == "warning") return MessageKind::warning;
  if (value == "error") return MessageKind::error;
  // Not a string at all keeps the common text for one.
  if (!value.is_string()) return fail(arg::must_be("kind", "a string"));
  return fail(invalid_args("kind must be info, warning or error"));
}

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
  MessageOptions o{std::move(title), std::move(message), kind, std::move(buttons), {}};
  // The last negative button is Cancel when there is one, else No.
  o.dismissed = o.buttons.size() > 1 ? o.buttons.back().label : o.buttons.front().label;
  return o;
}

namespace {

template <class Spec, class Make>
auto parse(const Call& call, const Spec& spec, Make make) -> Result<decltype(std::apply(make, *arg::read(std::declval<Json&>(), call, spec)))> {
  Json args = call.args;
  auto values = arg::read(args, call, spec);
  if (!values) return std::unexpected(values.error());
  return std::apply(make, std::move(*values));
}

}  // namespace

Result<FileDialogOptions> parse_open_options(const Call& call) {
  return parse(call, open_fields, [](auto&&... v) { return file_options(std::move(v)...); });
}

Result<FileDialogOptions> parse_save_options(const Call& call) {
  return parse(call, save_fields, [](auto&&... v) { return file_options(std::move(v)...); });
}

Result<MessageOptions> parse_message_options(const Call& call) {
  return parse(call, message_fields, [](auto&&... v) { return message_options(std::move(v)...); });
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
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
