#pragma once
// Writing SQLite values straight into JSON text. Rows never pass through a
// JSON tree: a large select would otherwise build and throw away one node
// per cell. Text and blobs are written by core/json_writer.h.
#include <cstdint>
#include <string>

#include "core/json_writer.h"

namespace velmora::sql {

// The largest integer a JavaScript number holds exactly (2^53 - 1).
inline constexpr std::int64_t max_safe_integer = 9007199254740991;

// A number while JavaScript can hold it exactly, else its decimal digits as
// a string, so no integer is silently rounded on the page.
void append_json_integer(std::string& out, std::int64_t value);
// The shortest text that reads back as the same double; the infinities,
// which JSON has no number for, as the strings "Infinity" and "-Infinity".
void append_json_real(std::string& out, double value);

}  // namespace velmora::sql
