#include "plugins/dialog/dialog_options.h"

#include <cctype>
#include <initializer_list>

namespace velmora {
namespace {

Result<std::vector<FileFilter>> parse_filters(const Json& args) {
  std::vector<FileFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  if (!it->is_array()) return fail(invalid_args("filters must be a list"));
  for (const auto& f : *it) {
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

Result<FileDialogOptions> parse_file_options(const Call& call, std::initializer_list<std::string_view> known) {
  if (auto ok = only_known_keys(call.args, known); !ok) return std::unexpected(ok.error());
  FileDialogOptions o;
  auto title = arg_optional_string(call, "title");
  if (!title) return std::unexpected(title.error());
  o.title = std::move(*title);
  auto path = arg_optional_string(call, "defaultPath");
  if (!path) return std::unexpected(path.error());
  if (*path && !path->value().empty()) o.default_path = std::filesystem::path(**path);
  auto filters = parse_filters(call.args);
  if (!filters) return std::unexpected(filters.error());
  o.filters = std::move(*filters);
  auto multiple = arg_bool(call, "multiple", false);
  if (!multiple) return std::unexpected(multiple.error());
  o.multiple = *multiple;
  auto directory = arg_bool(call, "directory", false);
  if (!directory) return std::unexpected(directory.error());
  o.directory = *directory;
  return o;
}

Result<std::vector<MessageButton>> parse_buttons(const Json& args) {
  auto it = args.find("buttons");
  if (it == args.end() || it->is_null()) return std::vector<MessageButton>{{"OK", true}};
  if (it->is_string()) {
    const auto& name = it->get_ref<const std::string&>();
    if (name == "Ok") return std::vector<MessageButton>{{"OK", true}};
    if (name == "OkCancel") return std::vector<MessageButton>{{"OK", true}, {"Cancel", false}};
    if (name == "YesNo") return std::vector<MessageButton>{{"Yes", true}, {"No", false}};
    if (name == "YesNoCancel") return std::vector<MessageButton>{{"Yes", true}, {"No", false}, {"Cancel", false}};
    return fail(invalid_args("unknown buttons " + name));
  }
  // Custom labels: {ok, cancel} or {yes, no, cancel}.
  if (!it->is_object()) return fail(invalid_args("buttons must be a name or an object of labels"));
  for (const auto& [key, value] : it->items())
    if ((key != "ok" && key != "cancel" && key != "yes" && key != "no") || !value.is_string() ||
        value.get_ref<const std::string&>().empty())
      return fail(invalid_args("buttons must map ok, cancel, yes or no to a label"));
  bool ok = it->contains("ok"), yes = it->contains("yes");
  if (ok == yes) return fail(invalid_args("buttons need exactly one of ok and yes"));
  if (ok && it->contains("no")) return fail(invalid_args("buttons cannot mix ok and no"));
  std::vector<MessageButton> buttons;
  buttons.push_back({(*it)[ok ? "ok" : "yes"].get<std::string>(), true});
  if (it->contains("no")) buttons.push_back({(*it)["no"].get<std::string>(), false});
  if (it->contains("cancel")) buttons.push_back({(*it)["cancel"].get<std::string>(), false});
  return buttons;
}

}  // namespace

Result<FileDialogOptions> parse_open_options(const Call& call) {
  return parse_file_options(call, {"title", "defaultPath", "filters", "multiple", "directory"});
}

Result<FileDialogOptions> parse_save_options(const Call& call) {
  return parse_file_options(call, {"title", "defaultPath", "filters"});
}

Result<MessageOptions> parse_message_options(const Call& call) {
  if (auto ok = only_known_keys(call.args, {"title", "message", "kind", "buttons"}); !ok) return std::unexpected(ok.error());
  MessageOptions o;
  auto title = arg_optional_string(call, "title");
  if (!title) return std::unexpected(title.error());
  o.title = std::move(*title);
  auto message = arg_string(call, "message");
  if (!message) return std::unexpected(message.error());
  o.message = std::move(*message);
  auto kind = arg_optional_string(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind || **kind == "info") o.kind = MessageKind::info;
  else if (**kind == "warning") o.kind = MessageKind::warning;
  else if (**kind == "error") o.kind = MessageKind::error;
  else return fail(invalid_args("kind must be info, warning or error"));
  auto buttons = parse_buttons(call.args);
  if (!buttons) return std::unexpected(buttons.error());
  o.buttons = std::move(*buttons);
  // The last negative button is Cancel when there is one, else No.
  o.dismissed = o.buttons.size() > 1 ? o.buttons.back().label : o.buttons.front().label;
  return o;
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
