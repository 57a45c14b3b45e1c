#pragma once
// Strict reading of the manifest's JSON data files: an unknown key or a value
// of the wrong type is an error with its place named, never silently skipped.
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace velmora::manifest {

// Thrown by the readers below and by nlohmann; a loader catches both at its
// boundary (see `catching`) so that no exception leaves it.
struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Json read_json_file(const std::filesystem::path& path);

// `object` must be a JSON object whose keys are all among `known`.
void require_known_keys(const Json& object, std::initializer_list<std::string_view> known, std::string_view where);

// A list of texts; `where` names it in the error.
std::vector<std::string> text_list(const Json& value, std::string_view where);

// `name` must be non-empty and made of lowercase ASCII letters, digits and
// the characters in `extra`.
void require_name(std::string_view name, std::string_view extra, std::string_view where);

// Runs a loader body and turns whatever it throws into an Error that starts
// with `source`.
template <class T, class Body>
Result<T> catching(const std::string& source, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(source + ": " + e.what());
  }
}

}  // namespace velmora::manifest
