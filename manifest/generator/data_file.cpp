/*
 * Strict readers that the generator's loaders share. Each failure throws a DataError whose message
 * names the place in the data, and a loader's `catching` wrapper turns it into an Error.
 */
#include "data_file.h"

#include <algorithm>
#include <fstream>

namespace velmora::manifest {

Json read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  // Only opening the file is checked here. Malformed JSON makes Json::parse throw its own
  // exception, and `catching` turns that into an Error as well.
  if (!in) throw DataError("cannot be read");
  return Json::parse(in);
}

void require_known_keys(const Json& object, std::initializer_list<std::string_view> known, std::string_view where) {
  if (!object.is_object()) throw DataError(std::string(where) + " is not an object");
  for (const auto& [key, value] : object.items()) {
    // The first key missing from `known` stops the check. Keys are compared whole and are
    // case-sensitive.
    if (std::ranges::find(known, key) == known.end())
      throw DataError(std::string(where) + " has the unknown key \"" + key + "\"");
  }
}

std::vector<std::string> text_list(const Json& value, std::string_view where) {
  if (!value.is_array()) throw DataError(std::string(where) + " is not a list");
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string()) throw DataError(std::string(where) + " holds " + item.dump() + ", which is no text");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

void require_name(std::string_view name, std::string_view extra, std::string_view where) {
  auto allowed = [&](char c) {
    // Characters are tested one by one as ASCII, so uppercase letters fail unless `extra` lists
    // them. With `extra` set to ":", "core:app" passes and "Core" fails.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::ranges::all_of(name, allowed))
    throw DataError(std::string(where) + ": \"" + std::string(name) + "\" is not a valid name");
}

}  // namespace velmora::manifest
