#pragma once
// One error type for everything that can fail; a plain text is all a caller
// (or a page) ever needs from it.
#include <cstring>
#include <expected>
#include <string>
#include <utility>

namespace velmora {

struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The operating system's text for an errno value, with the number.
inline std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora
