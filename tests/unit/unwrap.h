#pragma once
// For fixtures that cannot go on without a value: a failed Result stops the
// test with its message instead of being checked at every use.
#include <stdexcept>
#include <utility>

#include "core/error.h"

namespace velmora {

template <class T>
T unwrap(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(*result);
}

}  // namespace velmora
