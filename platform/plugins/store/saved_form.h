#pragma once
// How a store is written to its file, and how many bytes that takes. The
// size is worked out from the values themselves, without writing the text:
// with the two-space indent a narrow request can stand for a very wide file
// (every element of an array nested 500 deep carries a kilobyte of spaces),
// so the size must be known before such a value is accepted.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velmora {

// The largest file a store may be saved as: the size of the largest request
// a page can send.
inline constexpr std::uint64_t max_store_file_size = 64u * 1024 * 1024;

// The file's text: the object with a two-space indent and a final newline.
std::string saved_text(const Json& entries);

// saved_text(entries).size(), in time proportional to the values, not to
// their indentation.
std::uint64_t saved_size(const Json& entries);

// What one member adds to saved_size of the object that holds it, its
// separator included: saved_size of an object is 3 plus this for each
// member. Lets a change be weighed by the member it replaces.
std::uint64_t saved_member_size(std::string_view key, const Json& value);

}  // namespace velmora
