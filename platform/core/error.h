#pragma once
// One error type for everything that can fail; a plain text is all a caller
// (or a page) ever needs from it.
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

}  // namespace velmora
